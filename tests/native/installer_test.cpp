// The installation procedure against the POSIX services: real files in a sandbox, payloads
// built in the test, launches and pauses recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "install/folder_lock.h"
#include "install/installer.h"
#include "platform/os_services_posix.h"
#include "support/table_cases.h"
#include "support/install_recording_services.h"
#include "support/posix_sandbox.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

using table_cases::PrintTo;

namespace fs = std::filesystem;

// Written without a closing backslash; the procedure adds it, and the tests append one to get the
// target.
constexpr char kGames[] = "C:\\Games\\NHL 09";
// The fixed name at which an older release wrote its temporary archive.
constexpr char kTemporaryArchive[] = "C:\\Temp\\nhl_install_temp.zip";

// The order is the order in the archive, and the failure cases depend on it: a missing drive is
// reported for fmisc.viv, the first member, while an obstacle at nhl2009.exe is met after one file
// has already been written.
const char* const kMemberNames[] = {"fmisc.viv",    "nhl2009.exe", "NHL 09.reg", "sgsm4.cfg",
                                    "genbhnhl.exe", "gfxpak.exe",  "IMPBIG.EXE", "BHimport26.bat"};

// The content of a member in a payload: the payload's name shows in every file.
std::string Content(const std::string& payload, const std::string& member) {
  // Different for each pair of payload and member, so a mixed-up or stale file cannot pass for the
  // right one.
  return member + " of " + payload + "\n";
}

// A payload shaped like the real ones, without the members named in `omit`.
std::vector<uint8_t> Payload(const std::string& payload, std::vector<std::string> omit = {}) {
  std::vector<zipwriter::Member> members;
  for (const char* name : kMemberNames) {
    // A name in omit that matches no member has no effect.
    if (std::find(omit.begin(), omit.end(), name) != omit.end()) continue;
    const std::string text = Content(payload, name);
    members.push_back({.name = name, .data = {text.begin(), text.end()}});
  }
  return zipwriter::WriteZip(members);
}

// Registry editor, pause, batch script: what a complete installation into `target` asks for.
std::vector<std::string> RegistryEditorLaunch(const std::string& target) {
  // A launch is recorded as fields divided by bars. The path of the registry file is quoted
  // because it contains a blank, and the field before the final number is empty here but holds the
  // target for the batch script. The pause belongs to this step and directly follows it.
  return {"open|C:\\Windows\\regedit.exe|/s \"" + target + "NHL 09.reg\"||0", "sleep 300"};
}
std::string BatchLaunch(const std::string& target) {
  return "open|" + target + "BHimport26.bat||" + target + "|1";
}
// The order counts, since the tests compare the recorded events as a sequence: registry editor,
// pause, batch script.
std::vector<std::string> AllLaunches(const std::string& target) {
  std::vector<std::string> events = RegistryEditorLaunch(target);
  events.push_back(BatchLaunch(target));
  return events;
}

class Installation : public testing::Test {
 protected:
  Installation() : os_(posix_) {
    posix_.AddResource("1080", platform::kRcData, Payload("1080"));
    posix_.AddResource("4K", platform::kRcData, Payload("4K"));
  }

  fs::path Host(const std::string& windows_path) { return machine_.Host(windows_path); }

  std::optional<std::string> Read(const std::string& windows_path) {
    std::ifstream in(Host(windows_path), std::ios::binary);
    // A folder counts as no file; opening one as a stream can succeed on POSIX systems. An empty
    // file, in contrast, gives an empty string and not nullopt.
    if (!in || fs::is_directory(Host(windows_path))) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Creates the parent folders first, so a test can place a file in a target that does not exist
  // yet.
  void Write(const std::string& windows_path, const std::string& text) {
    fs::create_directories(Host(windows_path).parent_path());
    std::ofstream(Host(windows_path), std::ios::binary) << text;
  }

  // Runs the procedure; the error's message, or nullopt when it returned.
  std::optional<std::string> Install(const std::string& folder_text, const std::string& payload) {
    // Only the program's own Exception becomes a message. Anything else leaves this helper and
    // fails the test.
    try {
      install::RozbalZipAInstaluj(os_, folder_text, payload);
      return std::nullopt;
    } catch (const Exception& e) {
      return e.Message();
    }
  }

  // Every member in `target` with the payload's content, "fmisc.viv" in its preload folder.
  void ExpectInstalled(const std::string& target, const std::string& payload) {
    for (const char* name : kMemberNames) {
      const std::string where =
          std::string(name) == "fmisc.viv" ? target + "preload\\fmisc.viv" : target + name;
      EXPECT_EQ(Read(where), Content(payload, name)) << where;
    }
    // The game data file has to be moved into preload, not copied: none may stay behind in the
    // target itself.
    EXPECT_FALSE(fs::exists(Host(target + "fmisc.viv")));
  }

  test_support::PosixSandbox machine_{"install_test"};
  const fs::path& sandbox_ = machine_.root;
  platform::PosixOsServices& posix_ = machine_.posix;
  install_test::RecordingServices os_;
};

struct PathCase {
  const char* name;
  const char* folder_text;
  const char* target;
};

// The target is the folder text with a backslash added unless it already ends in a backslash or a
// slash. Nothing is trimmed or unquoted: in the last case the trailing blank stays in front of the
// added backslash.
constexpr PathCase kPathCases[] = {
    {"Plain", "C:\\Games\\NHL 09", "C:\\Games\\NHL 09\\"},
    {"EndsInBackslash", "C:\\Games\\NHL 09\\", "C:\\Games\\NHL 09\\"},
    {"EndsInSlash", "C:\\Games\\NHL 09/", "C:\\Games\\NHL 09/"},
    {"EmptyIsCurrentDriveRoot", "", "\\"},
    {"CzechNotYetThere", "C:\\Hry\\Hokejová liga\\Sezóna 2009",
     "C:\\Hry\\Hokejová liga\\Sezóna 2009\\"},
    {"QuotesAndBlanksKept", "C:\\Hry\\ \"NHL\" ", "C:\\Hry\\ \"NHL\" \\"},
};

// Installation already is a googletest fixture, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class InstallationPaths : public Installation, public testing::WithParamInterface<PathCase> {};

TEST_P(InstallationPaths, InstallsIntoTargetAndLaunchesFromIt) {
  const PathCase& c = GetParam();
  ASSERT_EQ(Install(c.folder_text, "1080"), std::nullopt);
  ExpectInstalled(c.target, "1080");
  EXPECT_EQ(os_.events, AllLaunches(c.target));
}

INSTANTIATE_TEST_SUITE_P(FolderText, InstallationPaths, testing::ValuesIn(kPathCases),
                         table_cases::CaseName());

TEST_F(Installation, EmptyFolderTextLandsInTheRootOfTheCurrentDrive) {
  ASSERT_EQ(Install("", "1080"), std::nullopt);
  // The table reads the files back through the same drive-less path it installed to. Here the
  // drive is spelled out, which shows that the files really are on C, the drive given to the
  // fixture's services.
  EXPECT_EQ(Read("C:\\nhl2009.exe"), Content("1080", "nhl2009.exe"));
  EXPECT_EQ(Read("C:\\preload\\fmisc.viv"), Content("1080", "fmisc.viv"));
}

// The payload is read where it lies: nothing is made in the temporary folder, and whatever
// stands at the name an older release used for its temporary archive (a file, a read-only
// one, a symbolic link to a file elsewhere, a second name of one) is neither opened, changed
// nor removed, and does not stand in the installation's way.
TEST_F(Installation, NothingIsMadeInTheTemporaryFolderAndTheOldArchiveNameIsLeftAlone) {
  const fs::path old_name = Host(kTemporaryArchive);
  const fs::path outside = Host("C:\\Users\\someone\\precious.txt");
  Write("C:\\Users\\someone\\precious.txt", "not the installer's to touch");
  const struct {
    const char* name;
    std::function<void()> plant;
  } plants[] = {
      {"file", [&] { Write(kTemporaryArchive, "left by an older release"); }},
      {"read-only file",
       [&] {
         Write(kTemporaryArchive, "left by an older release");
         fs::permissions(old_name, fs::perms::owner_read);
       }},
      {"symbolic link", [&] { fs::create_symlink(outside, old_name); }},
      {"hard link", [&] { fs::create_hard_link(outside, old_name); }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    fs::remove_all(Host(kGames));
    plant.plant();
    const auto temp_before = zip_test::TreeState(Host("C:\\Temp"));
    const auto outside_before = zip_test::TreeState(outside.parent_path());
    const auto old_status = fs::symlink_status(old_name);
    ASSERT_EQ(Install(kGames, "4K"), std::nullopt);
    ExpectInstalled(std::string(kGames) + "\\", "4K");
    EXPECT_EQ(zip_test::TreeState(Host("C:\\Temp")), temp_before);
    EXPECT_EQ(zip_test::TreeState(outside.parent_path()), outside_before);
    EXPECT_EQ(fs::symlink_status(old_name).type(), old_status.type());
    EXPECT_EQ(fs::symlink_status(old_name).permissions(), old_status.permissions());
    for (const std::string& created : os_.created_files) {
      EXPECT_TRUE(created.starts_with(std::string(kGames) + "\\")) << created;
    }
    os_.created_files.clear();
    fs::remove(old_name);
  }
}

// One reading of the payload serves the whole installation: the backup's plan, the
// extraction and the progress total (the program's own list of registry names standing in
// for the payloads' registry files, as in the real program).
TEST_F(Installation, ThePayloadIsReadOnceForAWholeInstallation) {
  posix_.AddResource("PAYLOADKEYS", platform::kRcData, {});
  install::Observer observer;
  uint64_t last_done = 0, last_total = 0;
  observer.progress = [&](uint64_t done, uint64_t total) {
    last_done = done;
    last_total = total;
  };
  install::RozbalZipAInstaluj(os_, kGames, "4K", observer);
  ExpectInstalled(std::string(kGames) + "\\", "4K");
  EXPECT_EQ(std::count(os_.resources_found.begin(), os_.resources_found.end(), "4K"), 1);
  EXPECT_EQ(std::count(os_.resources_found.begin(), os_.resources_found.end(), "1080"), 0);
  uint64_t unpacked = 0;
  for (const char* name : kMemberNames) unpacked += Content("4K", name).size();
  EXPECT_EQ(last_total, unpacked);
  EXPECT_EQ(last_done, unpacked);
}

// A second installation replaces every file of the first, "fmisc.viv" in preload too, and
// launches both programs again.
TEST_F(Installation, SecondInstallationReplacesTheFirst) {
  const std::string target = std::string(kGames) + "\\";
  // With a copy already in preload, the first run too must replace a file when it moves fmisc.viv.
  Write(target + "preload\\fmisc.viv", "an older copy");
  ASSERT_EQ(Install(kGames, "1080"), std::nullopt);
  ExpectInstalled(target, "1080");
  ASSERT_EQ(Install(kGames, "4K"), std::nullopt);
  ExpectInstalled(target, "4K");
  std::vector<std::string> twice = AllLaunches(target);
  // The copy is needed because a vector may not insert a range of its own elements into itself.
  const std::vector<std::string> once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(os_.events, twice);
}

// The two flags say which launches are expected once the members in omit are missing.
struct VariantCase {
  const char* name;
  std::vector<std::string> omit;
  bool registry_editor, batch_script;
};

const VariantCase kVariantCases[] = {
    {"NoRegistryFile", {"NHL 09.reg"}, false, true},
    {"NoBatchScript", {"BHimport26.bat"}, true, false},
    {"NoGameDataFile", {"fmisc.viv"}, true, true},
    {"NoneOfThem", {"NHL 09.reg", "BHimport26.bat", "fmisc.viv"}, false, false},
};

class PayloadVariants : public Installation, public testing::WithParamInterface<VariantCase> {};

// Each follow-up step runs exactly when its file is there after extraction; without the
// registry file there is no pause either.
TEST_P(PayloadVariants, FollowUpStepsRunForTheFilesPresent) {
  const VariantCase& c = GetParam();
  const std::string target = std::string(kGames) + "\\";
  // Registered under a name of its own, leaving the fixture's complete payloads untouched.
  posix_.AddResource("partial", platform::kRcData, Payload("1080", c.omit));
  ASSERT_EQ(Install(kGames, "partial"), std::nullopt);

  // Built from the flags in launch order. With both flags false it stays empty, so the run must
  // launch nothing and not pause.
  std::vector<std::string> expected;
  if (c.registry_editor) expected = RegistryEditorLaunch(target);
  if (c.batch_script) expected.push_back(BatchLaunch(target));
  EXPECT_EQ(os_.events, expected);
  // The preload folder is expected even when the payload has no fmisc.viv to put there.
  EXPECT_TRUE(fs::is_directory(Host(target + "preload")));
  EXPECT_EQ(fs::exists(Host(target + "preload\\fmisc.viv")),
            std::find(c.omit.begin(), c.omit.end(), "fmisc.viv") == c.omit.end());
}

INSTANTIATE_TEST_SUITE_P(Members, PayloadVariants, testing::ValuesIn(kVariantCases),
                         table_cases::CaseName());

// A file in the way of the preload folder: the folder cannot be created and the move fails,
// and the procedure goes on without raising.
TEST_F(Installation, FollowUpFailuresArePassedOver) {
  const std::string target = std::string(kGames) + "\\";
  // An ordinary file takes the name of the folder that the procedure wants to create.
  Write(target + "preload", "a file, not a folder");
  ASSERT_EQ(Install(kGames, "1080"), std::nullopt);
  // After the failed move the file stays where it was extracted, the obstacle keeps its content,
  // and both launches still take place.
  EXPECT_EQ(Read(target + "fmisc.viv"), Content("1080", "fmisc.viv"));
  EXPECT_EQ(Read(target + "preload"), "a file, not a folder");
  EXPECT_EQ(os_.events, AllLaunches(target));
}

// The folder's lock is held from the start to the last follow-up step (here: the batch
// script's start), and its file is gone afterwards.
TEST_F(Installation, HoldsTheFolderLockToTheLastStepAndLeavesNoLockFile) {
  class Watching : public install_test::RecordingServices {
   public:
    using RecordingServices::RecordingServices;
    std::vector<bool> locked_at_launch;
    void ShellExecute(const std::string& verb, const std::string& file,
                      const std::string& parameters, const std::string& folder, int show) override {
      locked_at_launch.push_back(
          !inner_.LockFile(std::string(kGames) + "\\" + install::kLockFileName).lock);
      RecordingServices::ShellExecute(verb, file, parameters, folder, show);
    }
  } watching(posix_);
  install::RozbalZipAInstaluj(watching, kGames, "1080");
  EXPECT_EQ(watching.locked_at_launch, (std::vector<bool>{true, true}));
  EXPECT_FALSE(fs::exists(Host(std::string(kGames) + "\\Instalace-1080-4K.lock")));
  ExpectInstalled(std::string(kGames) + "\\", "1080");
}

struct LockNameCase {
  const char* relative;
  bool is_lock;
};

TEST(LockFileName, IsRecognisedAsWindowsWouldOpenIt) {
  constexpr LockNameCase kCases[] = {
      {"Instalace-1080-4K.lock", true},
      {"instalace-1080-4k.LOCK", true},
      {"Instalace-1080-4K.lock. . ", true},
      {"./Instalace-1080-4K.lock", true},
      {".\\.\\Instalace-1080-4K.lock", true},
      {"Instalace-1080-4K.lock/inside.txt", true},
      {"sub/Instalace-1080-4K.lock", false},
      {"Instalace-1080-4K.locked", false},
      {"Instalace-1080-4K", false},
      {"", false},
      {"./", false},
  };
  for (const LockNameCase& c : kCases) {
    EXPECT_EQ(install::IsLockFileName(c.relative), c.is_lock) << c.relative;
  }
}

enum class Fault { kNone, kCorruptPayload, kFolderInTheWay, kLockFileMember };

struct FailureCase {
  const char* name;
  const char* folder_text;
  const char* payload;
  Fault fault;
  const char* message;
};

constexpr FailureCase kFailureCases[] = {
    {"PayloadMissing", kGames, "HD", Fault::kNone, "Resource \"HD\" not found"},
    {"PayloadCorrupt", kGames, "broken", Fault::kCorruptPayload, "Corrupt ZIP file broken."},
    {"MemberCannotBeCreated", kGames, "1080", Fault::kFolderInTheWay,
     "Unable to create file \"C:\\Games\\NHL 09\\nhl2009.exe\""},
    {"DriveMissing", "Q:\\Hry\\NHL 09", "1080", Fault::kNone,
     "Unable to create file \"Q:\\Hry\\NHL 09\\fmisc.viv\""},
    // Windows would open the folder's lock file by that name (case and a final dot aside).
    {"MemberIsTheLockFile", "C:\\Hry\\Nova", "lock", Fault::kLockFileMember,
     "Cannot unzip item \".\\INSTALACE-1080-4k.Lock.\" : the name is the installer's own lock "
     "file."},
};

class InstallationFailures : public Installation,
                             public testing::WithParamInterface<FailureCase> {};

// The error leaves the procedure after everything the run did is undone: the game folder is as it
// was (here: not there, or holding only what stood in the way), and nothing after the extraction
// runs.
TEST_P(InstallationFailures, RaiseAfterCleanUpAndSkipTheFollowUp) {
  const FailureCase& c = GetParam();
  const std::string target = std::string(c.folder_text) + "\\";
  if (c.fault == Fault::kCorruptPayload) {
    const std::string junk = "PK but nothing of an archive";
    posix_.AddResource("broken", platform::kRcData, {junk.begin(), junk.end()});
  }
  if (c.fault == Fault::kFolderInTheWay) fs::create_directories(Host(target + "nhl2009.exe"));
  if (c.fault == Fault::kLockFileMember) {
    posix_.AddResource("lock", platform::kRcData,
                       zipwriter::WriteZip({{.name = "nhl2009.exe", .data = {'x'}},
                                            {.name = "./INSTALACE-1080-4k.Lock.", .data = {'x'}}}));
  }

  const auto before = zip_test::TreeState(Host("C:\\"));
  EXPECT_EQ(Install(c.folder_text, c.payload), c.message);
  EXPECT_TRUE(os_.events.empty());
  EXPECT_EQ(zip_test::TreeState(Host("C:\\")), before);
}

INSTANTIATE_TEST_SUITE_P(Stage, InstallationFailures, testing::ValuesIn(kFailureCases),
                         table_cases::CaseName());

}  // namespace
