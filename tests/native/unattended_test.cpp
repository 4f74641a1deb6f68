// Unattended installs and restores against the POSIX services: real files in a sandbox,
// payloads built in the test, the registry in tables. The registry editor does not run
// natively, so the test imports the payload's values itself where Windows would (the Wine
// end-to-end tests run the real one).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/byte_order.h"
#include "base/errors.h"
#include "app/command_line.h"
#include "app/unattended.h"
#include "install/atomic_file.h"
#include "install/backup/record.h"
#include "install/installer.h"
#include "platform/os_services_posix.h"
#include "support/posix_sandbox.h"
#include "support/table_cases.h"
#include "support/zip_test_support.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

using table_cases::PrintTo;

namespace fs = std::filesystem;
using platform::RegistryRoot;

constexpr char kGame[] = "C:\\Hry\\NHL 09";
constexpr char kBackup[] = "C:\\Hry\\NHL 09\\Instalace-1080-4K-zaloha";
constexpr char kSettingsKey[] = "Software\\EA Sports\\NHL 09";
constexpr char kModKey[] = "Software\\EA Sports\\NHL 09\\Mod";

std::vector<uint8_t> Utf16WithBom(const std::u16string& text) {
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  base::AppendUtf16LittleEndian(bytes, text);
  return bytes;
}

std::vector<uint8_t> Sz(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  base::AppendUtf16LittleEndian(bytes, text);
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::vector<uint8_t> Dword(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// What the payload's "NHL 09.reg" sets, as the registry editor would store it.
struct ImportedValue {
  const char* key;
  const char* name;
  uint32_t type;
  std::vector<uint8_t> data;
};

// "4K" sets one value more than "1080", so a second installation has something new to keep.
std::vector<ImportedValue> RegistryValuesOf(const std::string& payload) {
  std::vector<ImportedValue> values = {
      {kSettingsKey, "Language", platform::kRegSz, Sz(u"cs")},
      {kSettingsKey, "GraphicsMode", platform::kRegDword, Dword(2)},
      {kModKey, "Resolution", platform::kRegSz, Sz(payload == "4K" ? u"3840x2160" : u"1920x1080")}};
  if (payload == "4K") values.push_back({kSettingsKey, "Detail4K", platform::kRegDword, Dword(1)});
  return values;
}

std::vector<uint8_t> RegistryFile(const std::string& payload) {
  return Utf16WithBom(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\EA Sports\\NHL 09]\r\n"
      u"\"Language\"=\"cs\"\r\n"
      u"\"GraphicsMode\"=dword:00000002\r\n" +
      std::u16string(payload == "4K" ? u"\"Detail4K\"=dword:00000001\r\n" : u"") +
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\EA Sports\\NHL 09\\Mod]\r\n" +
      std::u16string(payload == "4K" ? u"\"Resolution\"=\"3840x2160\"\r\n"
                                     : u"\"Resolution\"=\"1920x1080\"\r\n"));
}

const char* const kMemberNames[] = {"fmisc.viv",    "nhl2009.exe", "NHL 09.reg", "sgsm4.cfg",
                                    "genbhnhl.exe", "gfxpak.exe",  "IMPBIG.EXE", "BHimport26.bat"};

std::vector<uint8_t> Payload(const std::string& payload) {
  std::vector<zipwriter::Member> members;
  for (const std::string name : kMemberNames) {
    std::vector<uint8_t> data;
    if (name == "NHL 09.reg") {
      data = RegistryFile(payload);
    } else {
      const std::string text = name + " of " + payload + "\n";
      data.assign(text.begin(), text.end());
    }
    members.push_back({.name = name, .data = data});
  }
  return zipwriter::WriteZip(members);
}

class RecordingFrontend : public unattended::Frontend {
 public:
  struct Failure {
    std::string message;
    bool usage_error, no_boxes;
  };
  std::vector<Failure> failures;
  std::string usage;
  std::vector<std::string> notes;

  void ReportFailure(const std::string& message, bool usage_error, bool no_boxes) override {
    failures.push_back({message, usage_error, no_boxes});
  }
  void ShowUsage(const std::string& text) override { usage = text; }
  void Note(const std::string& text) override { notes.push_back(text); }
};

// Fails chosen operations of the backup: a copy or the creation of a file whose path ends
// in a given text, as a full disk would; without hard links (a FAT disk), copies are made.
class FullDiskServices : public zip_test::ForwardingServices {
 public:
  using ForwardingServices::ForwardingServices;
  std::string fail_copy_to, fail_create_of;
  bool hard_links = true;
  // A rename onto this path fails, as it does when a program holds the file.
  std::string fail_rename_to;

  bool RenameReplacing(const std::string& from, const std::string& to,
                       std::string& error) override {
    if (!fail_rename_to.empty() && to == fail_rename_to) {
      error = "The process cannot access the file because it is being used by another process.";
      return false;
    }
    return inner_.RenameReplacing(from, to, error);
  }
  bool CreateHardLink(const std::string& link, const std::string& target) override {
    return hard_links && inner_.CreateHardLink(link, target);
  }
  // Volumes by drive letter, in place of the machine's: the free bytes of each (C: and D:
  // are one volume when `one_volume`); hard links as `hard_links` says.
  std::map<char, uint64_t> free_bytes;
  bool one_volume = false;
  std::optional<platform::VolumeInfo> DescribeVolume(const std::string& path) override {
    std::optional<platform::VolumeInfo> info = inner_.DescribeVolume(path);
    const auto free = free_bytes.find(path.empty() ? '?' : path[0]);
    if (!info || free == free_bytes.end()) return info;
    const char drive = one_volume && free->first == 'D' ? 'C' : free->first;
    return platform::VolumeInfo{std::string(1, drive), free->second, hard_links};
  }
  // Files held by a running program, which the system names.
  std::map<std::string, platform::FileHolder> held;
  bool IsReplaceable(const std::string& path) override {
    return !held.contains(path) && inner_.IsReplaceable(path);
  }
  std::vector<platform::FileHolder> ProgramsHolding(const std::string& path,
                                                    const std::string&) override {
    const auto found = held.find(path);
    if (found == held.end()) return {};
    return {found->second};
  }
  bool CopyFile(const std::string& from, const std::string& to, std::string& error) override {
    if (!fail_copy_to.empty() && to.ends_with(fail_copy_to)) {
      // A copy that stopped half-way leaves a partial file behind.
      std::string ignored;
      inner_.CopyFile(from, to, ignored);
      error = "There is not enough space on the disk.";
      return false;
    }
    return inner_.CopyFile(from, to, error);
  }
  platform::CreateFileResult CreateOrReplaceFile(const std::string& path) override {
    if (!fail_create_of.empty() && path.ends_with(fail_create_of)) {
      return {nullptr, "There is not enough space on the disk."};
    }
    return inner_.CreateOrReplaceFile(path);
  }

  // Folders only an administrator may write (the tests run as root, for whom none is), and
  // whether the program runs elevated.
  bool protected_folders = false;
  bool elevated = false;
  long ProbeCreate(const std::string& folder, bool subfolder) override {
    if (protected_folders) return platform::kErrorAccessDenied;
    return inner_.ProbeCreate(folder, subfolder);
  }
  bool IsElevated() override { return elevated; }
};

// A file's content and modification time, or a folder.
using TreeEntry = std::tuple<std::string, int64_t, bool>;

class Unattended : public testing::Test {
 protected:
  Unattended() : os_(posix_) {
    posix_.AddResource("1080", platform::kRcData, Payload("1080"));
    posix_.AddResource("4K", platform::kRcData, Payload("4K"));
    std::ifstream layout(fs::path(INSTALACE_SOURCE_DIR) / "resources" / "tform1.layout",
                         std::ios::binary);
    posix_.AddResource("TFORM1", platform::kRcData,
                       std::vector<uint8_t>(std::istreambuf_iterator<char>(layout), {}));
  }

  fs::path Host(const std::string& windows_path) { return machine_.Host(windows_path); }

  std::string Read(const std::string& windows_path) {
    std::ifstream in(Host(windows_path), std::ios::binary);
    if (!in) return "<absent>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Write(const std::string& windows_path, const std::string& text, int64_t mtime) {
    fs::create_directories(Host(windows_path).parent_path());
    std::ofstream(Host(windows_path), std::ios::binary) << text;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Host(windows_path).c_str(), times, 0), 0);
  }

  // The game as a mod user has it: the game's own files and settings.
  void MakeOriginalGame() {
    Write(std::string(kGame) + "\\nhl2009.exe", "the original game", 1220000000);
    Write(std::string(kGame) + "\\sgsm4.cfg", "RenderWidth 1024", 1220000100);
    Write(std::string(kGame) + "\\preload\\fmisc.viv", "original archive", 1220000200);
    Write(std::string(kGame) + "\\readme.txt", "not the mod's", 1220000300);
    posix_.SetRegistryValue(RegistryRoot::kCurrentUser, kSettingsKey, "Language", platform::kRegSz,
                            Sz(u"en"));
    posix_.SetRegistryValue(RegistryRoot::kCurrentUser, kSettingsKey, "Own", platform::kRegDword,
                            Dword(7));
  }

  std::map<std::string, TreeEntry> Tree(const std::string& windows_folder) {
    std::map<std::string, TreeEntry> tree;
    const fs::path root = Host(windows_folder);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      struct stat st {};
      ::stat(entry.path().c_str(), &st);
      const std::string relative = fs::relative(entry.path(), root).string();
      if (entry.is_directory()) {
        tree[relative] = {"", 0, true};
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        tree[relative] = {std::string(std::istreambuf_iterator<char>(in), {}),
                          st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, false};
      }
    }
    return tree;
  }

  // Every value the test's keys can hold, with type and data; absent ones are left out.
  std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> Registry() {
    std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> values;
    for (const char* key : {kSettingsKey, kModKey}) {
      auto opened = posix_.OpenRegistryKey(RegistryRoot::kCurrentUser, key, platform::kKeyRead);
      if (!opened.key) continue;
      values[key] = {0, {}};
      for (const char* name : {"Language", "GraphicsMode", "Own", "Resolution", "Detail4K"}) {
        uint32_t type = 0, size = 0;
        if (opened.key->QueryValue(name, type, size) != platform::kErrorSuccess) continue;
        std::vector<uint8_t> data(size);
        opened.key->ReadValue(name, data.data(), size);
        values[std::string(key) + "|" + name] = {type, data};
      }
    }
    return values;
  }

  bool KeyExists(const std::string& path) {
    return posix_.OpenRegistryKey(RegistryRoot::kCurrentUser, path, platform::kKeyRead).key !=
           nullptr;
  }

  // What the registry editor does with the payload's file.
  void Import(const std::string& payload) {
    for (const ImportedValue& v : RegistryValuesOf(payload)) {
      posix_.SetRegistryValue(RegistryRoot::kCurrentUser, v.key, v.name, v.type, v.data);
    }
  }

  // Runs a command line that ends without the window; its exit code.
  int Run(const std::string& arguments) {
    const unattended::Outcome outcome = Start(arguments);
    EXPECT_TRUE(outcome.exit_code.has_value()) << arguments << " opens the window";
    return outcome.exit_code.value_or(-1);
  }

  unattended::Outcome Start(const std::string& arguments) {
    return unattended::Start(command_line::Parse(arguments), os_, frontend_);
  }

  test_support::PosixSandbox machine_{"unattended_test"};
  const fs::path& sandbox_ = machine_.root;
  platform::PosixOsServices& posix_ = machine_.posix;
  FullDiskServices os_;
  RecordingFrontend frontend_;
};

TEST_F(Unattended, InstallingBothPayloadsThenRestoringGivesTheGameBack) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();
  ASSERT_FALSE(KeyExists(kModKey));

  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=1080 /LOG=C:\Temp\1080.log)"), 0)
      << (frontend_.failures.empty() ? "" : frontend_.failures[0].message);
  EXPECT_EQ(Read(std::string(kGame) + "\\nhl2009.exe"), "nhl2009.exe of 1080\n");
  EXPECT_EQ(Read(std::string(kGame) + "\\preload\\fmisc.viv"), "fmisc.viv of 1080\n");
  EXPECT_EQ(Read(std::string(kBackup) + "\\files\\nhl2009.exe"), "the original game");
  EXPECT_EQ(Read(std::string(kBackup) + "\\files\\preload\\fmisc.viv"), "original archive");
  EXPECT_NE(Read(std::string(kBackup) + "\\CTI-MNE-README.txt").find("/RESTORE"),
            std::string::npos);
  EXPECT_EQ(posix_.launches().size(), 2u);
  Import("1080");

  // The second installation keeps the first backup: the copies are still the originals.
  ASSERT_EQ(Run(R"(/S /D=C:\Hry\NHL 09  )"), 0);
  // A backslash before the closing quote is part of the folder, as in Inno Setup.
  ASSERT_EQ(Run(R"(/SP- /SILENT /SUPPRESSMSGBOXES /NORESTART /DIR="C:\Hry\NHL 09\" /RES=4k)"), 0);
  Import("4K");
  EXPECT_EQ(Read(std::string(kGame) + "\\nhl2009.exe"), "nhl2009.exe of 4K\n");
  EXPECT_EQ(Read(std::string(kBackup) + "\\files\\nhl2009.exe"), "the original game");
  EXPECT_EQ(Read(std::string(kBackup) + "\\files\\sgsm4.cfg"), "RenderWidth 1024");
  EXPECT_EQ(frontend_.failures.size(), 0u);

  ASSERT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 0)
      << frontend_.failures.back().message;
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_EQ(Registry(), registry_before);
  EXPECT_FALSE(KeyExists(kModKey));

  // Restoring again changes nothing and says that there is no backup.
  EXPECT_EQ(Run(R"(/RESTORE /SILENT /DIR="C:\Hry\NHL 09")"), 3);
  EXPECT_EQ(frontend_.failures.back().message,
            "There is no backup of the originals in "
            "\"C:\\Hry\\NHL 09\\Instalace-1080-4K-zaloha\".");
  EXPECT_FALSE(frontend_.failures.back().no_boxes);
  EXPECT_EQ(Tree(kGame), game_before);

  // The log names the payload, the target, every member, the move and both launches.
  const std::string log = Read("C:\\Temp\\1080.log");
  for (const std::string step :
       {"Payload: 1080", "Target folder: C:\\Hry\\NHL 09\\",
        "Backup: kept C:\\Hry\\NHL 09\\nhl2009.exe",
        "Backup: registry key HKEY_CURRENT_USER\\Software\\EA Sports\\NHL 09\\Mod did not exist",
        "Writing member: C:\\Hry\\NHL 09\\fmisc.viv",
        "Writing member: C:\\Hry\\NHL 09\\BHimport26.bat",
        "Moved: C:\\Hry\\NHL 09\\fmisc.viv -> C:\\Hry\\NHL 09\\preload\\fmisc.viv",
        "Starting: C:\\Windows\\regedit.exe /s \"C:\\Hry\\NHL 09\\NHL 09.reg\"",
        "Starting: C:\\Hry\\NHL 09\\BHimport26.bat (in C:\\Hry\\NHL 09\\)", "Installed.\r\n"}) {
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  }
}

TEST_F(Unattended, ASecondInstallationThatCannotAddToTheBackupKeepsTheFirst) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  Import("1080");
  const std::string record = Read(std::string(kBackup) + "\\zaloha.txt");

  os_.fail_create_of = install::PartialNameFor("zaloha.txt");
  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 4);
  EXPECT_EQ(Read(std::string(kBackup) + "\\zaloha.txt"), record);
  EXPECT_EQ(Read(std::string(kGame) + "\\nhl2009.exe"), "nhl2009.exe of 1080\n");

  os_.fail_create_of.clear();
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 0);
  EXPECT_NE(Read(std::string(kBackup) + "\\zaloha.txt").find("Detail4K"), std::string::npos);
  Import("4K");
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RESTORE)"), 0);
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_EQ(Registry(), registry_before);
}

TEST_F(Unattended, KeysThatDidNotExistGoFromTheHighestMissingOne) {
  Write(std::string(kGame) + "\\nhl2009.exe", "the original game", 1220000000);
  posix_.AddRegistryKey(RegistryRoot::kCurrentUser, "Software\\Other");
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  Import("1080");
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RESTORE)"), 0);
  EXPECT_FALSE(KeyExists("Software\\EA Sports"));
  EXPECT_TRUE(KeyExists("Software\\Other"));
  // Files the installation added go; the preload folder it created goes with them.
  EXPECT_EQ(Tree(kGame).size(), 1u);
}

struct DiskFault {
  const char* name;
  std::string copy_to;    // the copy that fails
  std::string create_of;  // the file that cannot be created
};

const DiskFault kDiskFaults[] = {
    {"CopyOfTheGame", install::PartialNameFor("files\\nhl2009.exe"), ""},
    {"CopyInPreload", install::PartialNameFor("files\\preload\\fmisc.viv"), ""},
    {"Note", "", "CTI-MNE-README.txt"},
    {"Record", "", install::PartialNameFor("zaloha.txt")},
};

class FullDisk : public Unattended, public testing::WithParamInterface<DiskFault> {};

TEST_P(FullDisk, StopsBeforeTheGameIsTouched) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();
  os_.fail_copy_to = GetParam().copy_to;
  os_.fail_create_of = GetParam().create_of;
  os_.hard_links = false;

  EXPECT_EQ(Run(R"(/SILENT /DIR="C:\Hry\NHL 09" /RES=4K /LOG=C:\Temp\full.log)"), 4);
  ASSERT_EQ(frontend_.failures.size(), 1u);
  const std::string& message = frontend_.failures[0].message;
  EXPECT_TRUE(message.starts_with(
      "The originals cannot be kept in \"C:\\Hry\\NHL 09\\Instalace-1080-4K-zaloha\": "))
      << message;
  EXPECT_NE(message.find("There is not enough space on the disk."), std::string::npos) << message;
  EXPECT_FALSE(frontend_.failures[0].no_boxes);
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_EQ(Registry(), registry_before);
  EXPECT_TRUE(posix_.launches().empty());
  const std::string log = Read("C:\\Temp\\full.log");
  EXPECT_TRUE(log.ends_with("Error: " + message + "\r\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, testing::ValuesIn(kDiskFaults), table_cases::CaseName());

// Without hard links the replaced game file's second name is a copy; a disk that fills
// while it is made stops the run with the system's words, and no part of the copy stays.
TEST_F(Unattended, DiskFullWhileTheOldGameGetsItsSecondNameLeavesNothing) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();
  os_.hard_links = false;
  const std::string game_file = std::string(kGame) + "\\nhl2009.exe";
  os_.fail_copy_to = install::PartialNameFor(install::SecondNameFor(game_file));

  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 4);
  EXPECT_EQ(frontend_.failures.at(0).message,
            "Unable to create file \"" + game_file + "\": There is not enough space on the disk.");
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_EQ(Registry(), registry_before);
  EXPECT_TRUE(posix_.launches().empty());
}

// The free space is compared with what the run will write on each volume before anything
// is written: members, the restorer, and where the volume makes no hard links, the copies of
// the replaced files. TEMP is not written to: the payload is read where it lies.
struct SpaceCase {
  const char* name;
  uint64_t free_c, free_d;  // bytes; TEMP is on D:
  bool hard_links;
  const char* refused_in;  // the folder the message names; null: it installs
  int free_mb;
};

constexpr uint64_t kMiB = 1024 * 1024;
const SpaceCase kSpaceCases[] = {
    {"GameVolumeShort", 2 * kMiB, 100 * kMiB, true, "C:\\Hry\\NHL 09\\", 2},
    {"TemporaryVolumeFullDoesNotMatter", 100 * kMiB, 0, true, nullptr, 0},
    {"EnoughWithHardLinks", 5 * kMiB, 100 * kMiB, true, nullptr, 0},
    {"CopiesDoNotFitWithoutHardLinks", 5 * kMiB, 100 * kMiB, false, "C:\\Hry\\NHL 09\\", 5},
};

class FreeSpace : public Unattended, public testing::WithParamInterface<SpaceCase> {};

TEST_P(FreeSpace, IsCheckedBeforeAnythingIsWritten) {
  const SpaceCase& c = GetParam();
  MakeOriginalGame();
  // A game executable of 2 MiB, kept and given a second name (copies without hard links),
  // and a restorer of 1.5 MiB.
  Write(std::string(kGame) + "\\nhl2009.exe", std::string(2 * kMiB, 'g'), 1220000000);
  Write("C:\\Program\\Instalace.exe", std::string(3 * kMiB / 2, 'p'), 1220000000);
  fs::create_directories(sandbox_ / "D" / "Temp");
  posix_.SetEnvironmentVariable("TEMP", "D:\\Temp");
  os_.free_bytes = {{'C', c.free_c}, {'D', c.free_d}};
  os_.hard_links = c.hard_links;
  const auto game_before = Tree(kGame);

  const int code = Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)");
  EXPECT_TRUE(fs::is_empty(Host("D:\\Temp")));
  if (!c.refused_in) {
    EXPECT_EQ(code, 0);
    return;
  }
  EXPECT_EQ(code, 4);
  const std::string message = frontend_.failures.at(0).message;
  const std::regex shape(
      "There is not enough free space for the installation in \"(.*)\": it "
      "needs ([0-9]+) MB, and ([0-9]+) MB are free\\.");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(message, parts, shape)) << message;
  EXPECT_EQ(parts[1], c.refused_in);
  EXPECT_GT(std::stoi(parts[2]), c.free_mb);
  EXPECT_EQ(std::stoi(parts[3]), c.free_mb);
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_TRUE(fs::is_empty(Host("D:\\Temp")));
}

INSTANTIATE_TEST_SUITE_P(Volumes, FreeSpace, testing::ValuesIn(kSpaceCases),
                         table_cases::CaseName());

// On the game's volume the needs add up: the staged member, the restorer and the room
// for the record and folders.
TEST_F(Unattended, NeedsOnTheGamesVolumeAddUp) {
  MakeOriginalGame();
  Write("C:\\Program\\Instalace.exe", std::string(3 * kMiB / 2, 'p'), 1220000000);
  // A payload with 2 MiB that deflate cannot shrink: 2 MiB staged in the game folder, beside
  // the restorer's 1.5 MiB and the 1 MiB kept for the record, the note and the folders.
  std::vector<uint8_t> noise(2 * kMiB);
  uint32_t state = 14;
  for (uint8_t& byte : noise)
    byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  const std::vector<uint8_t> archive = zipwriter::WriteZip({{.name = "noise.bin", .data = noise}});
  posix_.AddResource("4K", platform::kRcData, archive);
  // 4 MiB: enough for any one part, not for all of them.
  os_.free_bytes = {{'C', 4 * kMiB}};
  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 4);
  ASSERT_FALSE(frontend_.failures.empty());
  EXPECT_TRUE(frontend_.failures.back().message.starts_with(
      "There is not enough free space for the installation in \"C:\\Hry\\NHL 09\\\": it needs 5 "
      "MB"))
      << frontend_.failures.back().message;
  os_.free_bytes = {{'C', 5 * kMiB}};
  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 0);
}

// A run stopped while it copied an original into the backup (a volume without hard links)
// leaves the copy's partial file; the next run takes it away with the rest of that run.
TEST_F(Unattended, PartialKeptCopyOfAStoppedRunGoes) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  install::backup::Record stopped;
  stopped.pending.kept = {"nhl2009.exe"};
  fs::create_directories(Host(kBackup) / "files");
  install::backup::SaveRecord(posix_, kBackup, stopped);
  Write(install::PartialNameFor(std::string(kBackup) + "\\files\\nhl2009.exe"), "the origi",
        1220000000);
  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 3);
  EXPECT_EQ(Tree(kGame), game_before);
}

// A game file that a running program holds is found before anything is written; the
// message names the program, and the game folder is exactly as before.
TEST_F(Unattended, HeldGameFileNamesItsProgramAndChangesNothing) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const std::string game_file = std::string(kGame) + "\\nhl2009.exe";
  os_.held[game_file] = {"nhl2009.exe", 1234};
  os_.hard_links = false;

  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 4);
  EXPECT_EQ(frontend_.failures.at(0).message,
            "Unable to create file \"" + game_file +
                "\": it is in use by nhl2009.exe (process 1234). Close it and try again.");
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_TRUE(fs::is_empty(Host("C:\\Temp")));
}

// A game file that cannot be replaced fails the installation with its name, and the game
// is exactly as it was: no member new, no backup left, nothing to restore.
TEST_F(Unattended, FailedInstallationChangesNothing) {
  MakeOriginalGame();
  fs::permissions(Host(std::string(kGame) + "\\nhl2009.exe"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();

  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /LOG=C:\Temp\failed.log)"), 4);
  const std::string log = Read("C:\\Temp\\failed.log");
  EXPECT_TRUE(log.ends_with("Error: Unable to create file \"C:\\Hry\\NHL 09\\nhl2009.exe\"\r\n"))
      << log;
  EXPECT_TRUE(frontend_.failures.at(0).no_boxes);
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_EQ(Registry(), registry_before);
  EXPECT_TRUE(posix_.launches().empty());
  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 3);
}

TEST_F(Unattended, FolderComesFromTheLookupElseTheLayout) {
  posix_.SetRegistryValue(RegistryRoot::kLocalMachine,
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\nhl2009.exe",
                          "", platform::kRegSz, Sz(u"C:\\Hry\\Jinde\\nhl2009.exe"));
  ASSERT_EQ(Run("/VERYSILENT"), 0);
  EXPECT_EQ(Read("C:\\Hry\\Jinde\\sgsm4.cfg"), "sgsm4.cfg of 1080\n");

  posix_.DeleteRegistryKeyTree(RegistryRoot::kLocalMachine, "SOFTWARE");
  // The layout's "D:\Origin\NHL 09" is on a drive the sandbox does not have.
  EXPECT_EQ(Run("/VERYSILENT"), 4);
  EXPECT_EQ(frontend_.failures.at(0).message,
            "Unable to create file \"D:\\Origin\\NHL 09\\fmisc.viv\"");
}

// An installation leaves the restorer in the backup folder and the entry that runs it; the
// restore takes both away with the backup.
TEST_F(Unattended, TheUninstallEntryComesWithTheBackupAndGoesWithIt) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  Write("C:\\Temp\\installer.exe", "the installer's program file", 1220000400);
  posix_.SetRunningProgram("C:\\Temp\\installer.exe");
  const std::string restorer = std::string(kBackup) + "\\Instalace-1080-4K-obnova.exe";
  const std::string entry =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "Instalace-1080-4K_d7b77582";  // the hash of "c:\hry\nhl 09"

  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  EXPECT_EQ(Read(restorer), "the installer's program file");
  auto opened = posix_.OpenRegistryKey(RegistryRoot::kCurrentUser, entry, platform::kKeyRead);
  ASSERT_TRUE(opened.key);
  uint32_t type = 0, size = 0;
  ASSERT_EQ(opened.key->QueryValue("QuietUninstallString", type, size), platform::kErrorSuccess);
  std::vector<uint8_t> data(size);
  opened.key->ReadValue("QuietUninstallString", data.data(), size);
  EXPECT_EQ(data, Sz(u"\"C:\\Hry\\NHL 09\\Instalace-1080-4K-zaloha\\Instalace-1080-4K-obnova.exe\" "
                     u"/RESTORE /VERYSILENT /DIR=\"C:\\Hry\\NHL 09\""));
  opened.key.reset();

  Import("1080");
  ASSERT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_FALSE(KeyExists(entry));
}

// The game folder that a restore works on, which the restorer needs before it starts.
TEST_F(Unattended, RestoreTargetIsTheFolderTheRestoreWorksOn) {
  const auto target = [&](const std::string& arguments) {
    return unattended::RestoreTarget(command_line::Parse(arguments), os_);
  };
  EXPECT_EQ(target(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), "C:\\Hry\\NHL 09\\");
  EXPECT_EQ(target(R"(/RESTORE /D=C:\Hry\NHL 09)"), "C:\\Hry\\NHL 09\\");
  EXPECT_EQ(target("/RESTORE"), "D:\\Origin\\NHL 09\\");  // the layout's folder
  const std::string app_path =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\nhl2009.exe";
  posix_.SetRegistryValue(RegistryRoot::kLocalMachine, app_path, "", platform::kRegSz,
                          Sz(u"C:\\Hry\\Jinde\\nhl2009.exe"));
  EXPECT_EQ(target("/RESTORE"), "C:\\Hry\\Jinde\\");
  // A lookup that fails (a value of the wrong type): the restore reports it itself.
  posix_.SetRegistryValue(RegistryRoot::kLocalMachine, app_path, "", platform::kRegDword, Dword(1));
  EXPECT_EQ(target("/RESTORE"), std::nullopt);
  EXPECT_EQ(target(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), std::nullopt);       // an installation
  EXPECT_EQ(target(R"(/RESTORE /RES=4K /DIR="C:\Hry\NHL 09")"), std::nullopt);  // an error
}

TEST_F(Unattended, AProtectedFolderIsRefusedBeforeAnythingIsWrittenUnlessElevated) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();
  os_.protected_folders = true;
  EXPECT_EQ(Run(R"(/SILENT /DIR="C:\Hry\NHL 09" /RES=4K /LOG=C:\Temp\rights.log)"), 4);
  ASSERT_EQ(frontend_.failures.size(), 1u);
  const std::string message =
      "The game folder \"C:\\Hry\\NHL 09\" cannot be written without administrator rights: run "
      "the installer as administrator.";
  EXPECT_EQ(frontend_.failures[0].message, message);
  EXPECT_FALSE(frontend_.failures[0].no_boxes);
  EXPECT_EQ(Tree(kGame), game_before);  // not even the backup
  EXPECT_EQ(Registry(), registry_before);
  EXPECT_TRUE(posix_.launches().empty());
  EXPECT_TRUE(Read("C:\\Temp\\rights.log").ends_with("Error: " + message + "\r\n"));

  // Elevated, it goes ahead: what the system then refuses is reported as usual.
  os_.elevated = true;
  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 0);
  EXPECT_EQ(Read(std::string(kGame) + "\\sgsm4.cfg"), "sgsm4.cfg of 4K\n");
}

TEST_F(Unattended, CommandLineErrorsHelpAndAnUnwritableLog) {
  EXPECT_EQ(Run("/VERYSILENT /FOO"), 1);
  EXPECT_EQ(frontend_.failures.at(0).message, "Unknown switch: /FOO");
  EXPECT_TRUE(frontend_.failures.at(0).usage_error);
  EXPECT_TRUE(frontend_.failures.at(0).no_boxes);

  EXPECT_EQ(Run("/?"), 0);
  EXPECT_NE(frontend_.usage.find("/VERYSILENT"), std::string::npos);

  EXPECT_EQ(Run(R"(/SILENT /LOG="C:\No such folder\x.log")"), 1);
  EXPECT_TRUE(frontend_.failures.at(1).message.starts_with(
      "Unable to create file \"C:\\No such folder\\x.log\": "));
}

// winget's silent and silentWithProgress lines: with /SUPPRESSMSGBOXES a failure shows no
// box under /SILENT either; it still reaches the log and the exit code.
TEST_F(Unattended, SuppressedBoxesLeaveTheFailureToTheLogAndTheExitCode) {
  MakeOriginalGame();
  fs::permissions(Host(std::string(kGame) + "\\nhl2009.exe"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const struct {
    const char* mode;
    bool no_boxes;
  } cases[] = {{"/SP- /SILENT /SUPPRESSMSGBOXES /NORESTART", true},
               {"/SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART", true},
               {"/SILENT", false}};
  for (const auto& c : cases) {
    frontend_.failures.clear();
    EXPECT_EQ(Run(std::string(c.mode) + R"( /LOG="C:\Temp\w.log" /DIR="C:\Hry\NHL 09")"), 4);
    ASSERT_EQ(frontend_.failures.size(), 1u) << c.mode;
    EXPECT_EQ(frontend_.failures[0].no_boxes, c.no_boxes) << c.mode;
    EXPECT_FALSE(frontend_.failures[0].usage_error);
    EXPECT_TRUE(Read("C:\\Temp\\w.log")
                    .ends_with("Error: Unable to create file \"C:\\Hry\\NHL 09\\nhl2009.exe\"\r\n"))
        << c.mode;
  }
}

TEST_F(Unattended, ABareLogGoesToADatedFileInTheTemporaryFolder) {
  ASSERT_EQ(Run(R"(/VERYSILENT /LOG /DIR="C:\Hry\NHL 09")"), 0);
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /log)"), 0);
  ASSERT_EQ(frontend_.notes.size(), 2u);
  const std::regex dated(R"(Log: C:\\Temp\\[^\\/:]+ Log \d{4}-\d\d-\d\d #00([12])\.txt)");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(frontend_.notes[0], first, dated)) << frontend_.notes[0];
  ASSERT_TRUE(std::regex_match(frontend_.notes[1], second, dated)) << frontend_.notes[1];
  EXPECT_EQ(first[1], "1");
  EXPECT_EQ(second[1], "2");
  for (const std::string& note : frontend_.notes) {
    EXPECT_TRUE(Read(note.substr(5)).ends_with("Installed.\r\n")) << note;
  }

  posix_.SetEnvironmentVariable("TEMP", "");
  EXPECT_EQ(Run("/VERYSILENT /LOG"), 1);
  EXPECT_TRUE(frontend_.failures.back().message.starts_with(
      "A bare /LOG writes into the temporary folder, but neither TEMP nor TMP names one."));
}

TEST_F(Unattended, PresetsAndTheLogGoToTheWindow) {
  const unattended::Outcome interactive =
      Start(R"( /LOG="C:\Temp\window.log" /DIR="C:\Hry\NHL 09" /RES=4K /LANG=cs)");
  ASSERT_FALSE(interactive.exit_code);
  EXPECT_EQ(interactive.window.folder.value_or(""), kGame);
  EXPECT_EQ(interactive.window.item_index.value_or(-1), 1);
  ASSERT_TRUE(interactive.window.log);

  // What the window does with the log when its Install button is pressed, twice.
  const auto install = [&](const std::string& folder, const std::string& payload) {
    unattended::LoggedInstallation(*interactive.window.log, os_,
                                   {.folder_text = folder, .payload = payload});
  };
  install(kGame, "4K");
  EXPECT_EQ(Read(std::string(kGame) + "\\nhl2009.exe"), "nhl2009.exe of 4K\n");
  EXPECT_THROW(install("Q:\\nikde", "1080"), Exception);
  const std::string log = Read("C:\\Temp\\window.log");
  for (const std::string step :
       {"Ignored: /LANG=cs", "Payload: 4K", "Target folder: C:\\Hry\\NHL 09\\",
        "Writing member: C:\\Hry\\NHL 09\\BHimport26.bat",
        "Starting: C:\\Hry\\NHL 09\\BHimport26.bat (in C:\\Hry\\NHL 09\\)", "Installed.",
        "Payload: 1080"}) {
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  }
  EXPECT_TRUE(log.ends_with("Error: Unable to create file \"Q:\\nikde\\fmisc.viv\"\r\n")) << log;

  // Without /LOG the window writes none; a log that cannot be created is a command-line error.
  EXPECT_FALSE(Start("/RES=1080").window.log);
  EXPECT_EQ(Start("/RES=1080").window.item_index.value_or(-1), 0);
  EXPECT_EQ(Run(R"(/LOG="C:\No such folder\w.log" /DIR="C:\Hry")"), 1);
}

TEST_F(Unattended, AFolderDroppedOnTheIconPresetsTheField) {
  Write("C:\\Hry\\Dropped\\readme.txt", "x", 1220000000);
  struct Case {
    const char* arguments;
    const char* folder;  // nullptr: the field is not preset
  };
  const Case cases[] = {
      {R"("C:\Hry\Dropped")", "C:\\Hry\\Dropped"},
      {R"(C:\Hry\Dropped /RES=4K)", "C:\\Hry\\Dropped"},
      {R"("C:\Hry\Dropped\readme.txt")", nullptr},    // a file
      {R"("C:\Hry\Elsewhere")", nullptr},             // no such folder
      {R"(Dropped)", nullptr},                        // not a full path
      {R"(C:\Hry\Dropped C:\Hry\Dropped)", nullptr},  // not alone
      {R"(C:\Hry\Dropped /DIR="C:\Hry\NHL 09")", "C:\\Hry\\NHL 09"},
  };
  for (const Case& c : cases) {
    const unattended::Outcome outcome = Start(c.arguments);
    EXPECT_FALSE(outcome.exit_code) << c.arguments;
    EXPECT_EQ(outcome.window.folder.value_or("<none>"), c.folder ? c.folder : "<none>")
        << c.arguments;
  }
  EXPECT_TRUE(frontend_.failures.empty());
}

}  // namespace

// ---- Restores that cannot lose originals ----------------------------------------------------

TEST_F(Unattended, StoppedRestoreThenInstallationThenRestoreLosesNothing) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  Import("1080");

  // The restore stops at the second kept file: the first is back, the rest still kept.
  os_.fail_rename_to = std::string(kGame) + "\\sgsm4.cfg";
  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 4);
  EXPECT_EQ(frontend_.failures.back().message,
            "Unable to restore \"C:\\Hry\\NHL 09\\sgsm4.cfg\": the file cannot be replaced.");
  os_.fail_rename_to.clear();

  // An installation in between must not take the put-back original as kept.
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 0);
  Import("4K");
  EXPECT_EQ(Read(std::string(kGame) + "\\nhl2009.exe"), "nhl2009.exe of 4K\n");
  ASSERT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_EQ(Registry(), registry_before);
}

TEST_F(Unattended, MissingKeptCopyIsReportedAndEverythingElseRestored) {
  MakeOriginalGame();
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  Import("1080");
  fs::remove(Host(std::string(kBackup) + "\\files\\sgsm4.cfg"));

  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 4);
  EXPECT_EQ(frontend_.failures.back().message,
            "The kept original of \"C:\\Hry\\NHL 09\\sgsm4.cfg\" is missing from the backup, so "
            "it cannot be put back.");
  EXPECT_EQ(Read(std::string(kGame) + "\\nhl2009.exe"), "the original game");
  EXPECT_EQ(Read(std::string(kGame) + "\\preload\\fmisc.viv"), "original archive");
  // The backup stays, and still says what could not be put back.
  EXPECT_NE(Read(std::string(kBackup) + "\\zaloha.txt").find("kept\tsgsm4.cfg"), std::string::npos);
  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 4);
}

// A record line and its proof, as an editor that knows the format would write them: the
// count of lines before the proof line and their CRC-32 (zlib's, not the installer's).
std::string WithProof(const std::string& body) {
  const size_t lines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", crc);
  return body + "end\t" + std::to_string(lines) + "\t" + hex + "\r\n";
}

struct DamagedRecord {
  const char* name;
  // Makes the damaged text from a good record's text without its proof line.
  std::function<std::string(const std::string& body, const std::string& whole)> make;
};

// A line as the record stores it: its fields' backslashes escaped (the lines here hold no
// tab, carriage return or line feed inside a field).
std::string WithLine(const std::string& body, const std::string& line) {
  std::string escaped;
  for (char c : line) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return WithProof(body + escaped + "\r\n");
}

const DamagedRecord kDamagedRecords[] = {
    {"CutAtALineEnd",
     [](const std::string& body, const std::string&) {
       return body.substr(0, body.rfind('\n', body.size() - 2) + 1);
     }},
    {"CutInsideTheProof",
     [](const std::string&, const std::string& whole) {
       return whole.substr(0, whole.size() - 4);
     }},
    {"ChangedAfterItsProof",
     [](const std::string& body, const std::string& whole) {
       std::string changed = whole;
       changed[body.find("kept\t") + 5] ^= 1;
       return changed;
     }},
    {"LineAfterTheProof",
     [](const std::string&, const std::string& whole) { return whole + "kept\tx\r\n"; }},
    {"ParentFolder", [](const std::string& b,
                        const std::string&) { return WithLine(b, "added\t..\\outside.txt"); }},
    {"DeeperParent",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "kept\tpreload\\..\\..\\outside.txt");
     }},
    {"DriveAbsolute",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "added\tC:\\Hry\\outside.txt");
     }},
    {"Rooted", [](const std::string& b,
                  const std::string&) { return WithLine(b, "added\t\\Hry\\outside.txt"); }},
    {"Unc", [](const std::string& b,
               const std::string&) { return WithLine(b, "added\t\\\\server\\share\\x"); }},
    {"Device", [](const std::string& b, const std::string&) { return WithLine(b, "added\tCON"); }},
    {"Stream", [](const std::string& b,
                  const std::string&) { return WithLine(b, "added\treadme.txt:hidden"); }},
    {"EmptyPath", [](const std::string& b, const std::string&) { return WithLine(b, "added\t"); }},
    {"TheBackupItself",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "added\tInstalace-1080-4K-zaloha\\zaloha.txt");
     }},
    {"FolderOutside",
     [](const std::string& b, const std::string&) { return WithLine(b, "added-folder\t.."); }},
    {"EmptyKey",
     [](const std::string& b, const std::string&) { return WithLine(b, "added-key\tHKCU\t"); }},
    {"UnrelatedKey",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "added-key\tHKCU\tSoftware\\Other");
     }},
    {"OtherRoot",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "added-key\tHKLM\tSoftware\\EA Sports");
     }},
    {"UnknownRoot",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "added-key\tHKCR\tSoftware\\EA Sports");
     }},
    {"ValueNotInThePayloads",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "no-value\tHKCU\tSoftware\\EA Sports\\NHL 09\tOwn");
     }},
    {"ValueOfAnotherKey",
     [](const std::string& b, const std::string&) {
       return WithLine(b, "value\tHKCU\tSoftware\\Other\tLanguage\t1\t00");
     }},
    {"UnknownKind",
     [](const std::string& b, const std::string&) { return WithLine(b, "delete\treadme.txt"); }},
};

class DamagedRecords : public Unattended, public testing::WithParamInterface<DamagedRecord> {};

// A record that is not whole, or that asks for anything outside the game folder and the
// payloads' own registry names, is refused as damaged, and nothing at all is touched: not
// the game, not the backup, not a file or key outside.
TEST_P(DamagedRecords, AreRefusedAndNothingIsTouched) {
  MakeOriginalGame();
  Write("C:\\Hry\\outside.txt", "someone else's", 1220000400);
  posix_.SetRegistryValue(RegistryRoot::kCurrentUser, "Software\\Other", "Language",
                          platform::kRegSz, Sz(u"de"));
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  Import("1080");
  const std::string record_path = std::string(kBackup) + "\\zaloha.txt";
  const std::string whole = Read(record_path);
  const std::string body = whole.substr(0, whole.rfind("end\t"));
  ASSERT_EQ(WithProof(body), whole) << "the test's proof is not the installer's";
  std::ofstream(Host(record_path), std::ios::binary | std::ios::trunc)
      << GetParam().make(body, whole);
  const auto everything = Tree("C:\\Hry");
  const auto registry = Registry();

  ASSERT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 4);
  EXPECT_EQ(frontend_.failures.back().message,
            "The backup record \"" + record_path + "\" is damaged.");
  EXPECT_EQ(Tree("C:\\Hry"), everything);
  EXPECT_EQ(Registry(), registry);
  EXPECT_TRUE(KeyExists("Software\\Other"));
  // An installation refuses it the same way and changes nothing either.
  EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K)"), 4);
  EXPECT_EQ(Tree("C:\\Hry"), everything);
}

INSTANTIATE_TEST_SUITE_P(Lines, DamagedRecords, testing::ValuesIn(kDamagedRecords),
                         table_cases::CaseName());

// An installation that stopped after it listed what it keeps, but before it put anything in
// place, left a pending part and its copies: a restore drops both and finds nothing to do,
// and the game is as it was.
TEST_F(Unattended, PendingPartOfAStoppedInstallationIsDropped) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  fs::create_directories(Host(std::string(kBackup) + "\\files"));
  fs::create_hard_link(Host(std::string(kGame) + "\\nhl2009.exe"),
                       Host(std::string(kBackup) + "\\files\\nhl2009.exe"));
  std::ofstream(Host(std::string(kBackup) + "\\zaloha.txt"), std::ios::binary) << WithProof(
      "Instalace 1080/4K backup 2\r\npending\r\nkept\tnhl2009.exe\r\nadded\tgfxpak.exe\r\n");

  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 3);
  EXPECT_EQ(Tree(kGame), game_before);
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  ASSERT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  EXPECT_EQ(Tree(kGame), game_before);
}

// An installation killed while it staged its members, or while it kept the originals,
// leaves staged files and maybe a backup folder without a record: a restore finds no backup
// and takes them away.
TEST_F(Unattended, StagedFilesOfAKilledInstallationGoWithARestore) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  Write(std::string(kGame) + "\\nhl2009.exe.instalace-new", "nhl2009.exe of", 1220000400);
  Write(std::string(kGame) + "\\gfxpak.exe.instalace-new", "", 1220000400);
  fs::create_directories(Host(std::string(kBackup) + "\\files"));

  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 3);
  EXPECT_EQ(Tree(kGame), game_before);
}

// An installation killed after it kept the originals, while it put its members in place:
// some originals are still in place, each under a second name in the backup too (a hard
// link to the same file). A restore gives the game back and leaves no backup behind.
TEST_F(Unattended, RestoreAfterAKillWhileMembersWerePutInPlace) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  // nhl2009.exe was not replaced yet, and fmisc.viv never reached the preload folder.
  for (const std::string relative : {"nhl2009.exe", "preload\\fmisc.viv"}) {
    fs::remove(Host(std::string(kGame) + "\\" + relative));
    fs::create_hard_link(Host(std::string(kBackup) + "\\files\\" + relative),
                         Host(std::string(kGame) + "\\" + relative));
  }
  Write(std::string(kGame) + "\\fmisc.viv", "fmisc.viv of 1080\n", 1220000400);

  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  EXPECT_EQ(Tree(kGame), game_before);
}

// A log never lands on a file the run replaces or keeps, or in the backup folder: the
// command line is refused before anything is touched (the file is not even created).
TEST_F(Unattended, LogOnAFileTheInstallationActsOnIsRefused) {
  MakeOriginalGame();
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09")"), 0);
  const auto game_before = Tree(kGame);
  for (const std::string log :
       {R"(C:\Hry\NHL 09\nhl2009.exe)", R"(c:/hry/nhl 09/NHL2009.EXE)",
        R"(C:\Hry\NHL 09\.\preload\..\nhl2009.exe)", R"(C:\Hry\NHL 09\preload\fmisc.viv)",
        R"(C:\Hry\NHL 09\Instalace-1080-4K-zaloha\zaloha.txt)",
        R"(C:\Hry\NHL 09\Instalace-1080-4K-zaloha\new.log)", R"(C:\Hry\NHL 09\nhl2009.exe. )",
        R"(C:\Hry\NHL 09\instalace-1080-4K.LOCK)"}) {
    for (const std::string action : {"/VERYSILENT /RES=4K", "/RESTORE /VERYSILENT"}) {
      SCOPED_TRACE(log + " " + action);
      EXPECT_EQ(Run(action + R"( /DIR="C:\Hry\NHL 09" "/LOG=)" + log + "\""), 1);
      EXPECT_TRUE(frontend_.failures.back().usage_error);
      EXPECT_EQ(Tree(kGame), game_before);
    }
  }
  // Beside them, a log is fine.
  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09" "/LOG=C:\Hry\NHL 09\restore.log")"),
            0);
}

// The window learns its folder only when Install is pressed: a log that is harmless for the
// preset folder but lies on a member's file in the folder chosen later fails that
// installation before anything is written, and the log says why.
TEST_F(Unattended, TheWindowChecksTheLogAgainstTheFolderItInstallsInto) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const std::string log_path = std::string(kGame) + "\\sgsm4.cfg";
  const unattended::Outcome window = Start("/LOG=\"" + log_path + "\" /DIR=\"C:\\Jinde\"");
  ASSERT_FALSE(window.exit_code);
  ASSERT_TRUE(window.window.log);
  const std::string log_text = Read(log_path);  // the log itself, as the window opened it
  try {
    unattended::LoggedInstallation(*window.window.log, os_,
                                   {.folder_text = kGame, .payload = "1080"});
    ADD_FAILURE() << "the installation went ahead";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "The log cannot be written to \"" + log_path +
                                   "\": the installation replaces or keeps that file, or it "
                                   "lies in the backup folder.");
  }
  auto after = Tree(kGame);
  after.erase("sgsm4.cfg");  // the log, which the window's start created there
  auto before = game_before;
  before.erase("sgsm4.cfg");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(Host(kBackup)));
  EXPECT_TRUE(Read(log_path).ends_with("Error: The log cannot be written to \"" + log_path +
                                       "\": the installation replaces or keeps that file, or "
                                       "it lies in the backup folder.\r\n"));
  EXPECT_TRUE(log_text.empty() || Read(log_path).starts_with(log_text));
}

// The program restarted with administrator rights writes the window's log anew; when the
// window takes it back, its own earlier lines come first and nothing is lost.
TEST_F(Unattended, TheLogHandedOverKeepsBothProgramsLines) {
  const unattended::Outcome window = Start(R"(/LOG="C:\Temp\window.log" /LANG=cs)");
  ASSERT_TRUE(window.window.log);
  unattended::InstallLog& log = *window.window.log;
  log.Line("before the restart");
  log.HandOver();
  Write("C:\\Temp\\window.log", "the restarted program's lines\r\n", 1220000000);
  log.TakeBack();
  log.Line("after the restart");
  const std::string text = Read("C:\\Temp\\window.log");
  const size_t ignored = text.find("Ignored: /LANG=cs");
  const size_t before = text.find("before the restart");
  const size_t theirs = text.find("the restarted program's lines");
  const size_t after = text.find("after the restart");
  ASSERT_NE(ignored, std::string::npos) << text;
  EXPECT_LT(ignored, before) << text;
  EXPECT_LT(before, theirs) << text;
  EXPECT_LT(theirs, after) << text;

  // Declined, or refused by the other program before it opened the log: nothing is doubled.
  log.HandOver();
  log.TakeBack();
  const std::string again = Read("C:\\Temp\\window.log");
  EXPECT_EQ(again, text) << again;
}

// Another run holds the game folder (here: a holder of its lock in this process, which the
// lock refuses as it refuses another process). Installations and restores for that folder,
// however it is spelled, wait and then stop with 4 before touching anything; another folder
// is not held up; once it is let go, the restore finishes with the lock still held and
// leaves no lock file.
TEST_F(Unattended, ARunForAFolderThatAnotherRunHoldsStopsBeforeTouchingAnything) {
  MakeOriginalGame();
  const auto game_before = Tree(kGame);
  const auto registry_before = Registry();
  ASSERT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=1080)"), 0);
  Import("1080");
  const auto installed = Tree(kGame);
  const auto registry_installed = Registry();
  const std::string lock_file = std::string(kGame) + "\\Instalace-1080-4K.lock";
  EXPECT_FALSE(fs::exists(Host(lock_file)));

  {
    platform::LockFileResult other = posix_.LockFile(lock_file);
    ASSERT_TRUE(other.lock) << other.error_text;
    auto held = Tree(kGame);
    held.erase("Instalace-1080-4K.lock");
    ASSERT_EQ(held, installed);
    for (const char* line : {R"(/VERYSILENT /DIR="C:\Hry\NHL 09" /RES=4K /LOG=C:\Temp\held.log)",
                             R"(/VERYSILENT /DIR="C:/Hry/NHL 09/" /RES=4K)",
                             R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09\")"}) {
      frontend_.failures.clear();
      const size_t sleeps_before = posix_.sleeps().size();
      EXPECT_EQ(Run(line), 4) << line;
      ASSERT_EQ(frontend_.failures.size(), 1u) << line;
      EXPECT_TRUE(frontend_.failures[0].message.starts_with(
          "Another installation or restore of the game folder \"C:"))
          << frontend_.failures[0].message;
      EXPECT_TRUE(frontend_.failures[0].message.ends_with(
          "\" is running. Wait until it has finished, then try again."));
      uint32_t waited = 0;
      for (size_t i = sleeps_before; i < posix_.sleeps().size(); ++i) waited += posix_.sleeps()[i];
      EXPECT_GE(waited, 3000u) << line;
      EXPECT_LE(waited, 10000u) << line;
      auto now = Tree(kGame);
      EXPECT_EQ(now.erase("Instalace-1080-4K.lock"), 1u);
      EXPECT_EQ(now, installed) << line;
      EXPECT_EQ(Registry(), registry_installed) << line;
    }
    EXPECT_TRUE(Read("C:\\Temp\\held.log")
                    .ends_with("Error: Another installation or restore of the game folder "
                               "\"C:\\Hry\\NHL 09\\\" is running. Wait until it has finished, "
                               "then try again.\r\n"));
    EXPECT_EQ(posix_.launches().size(), 2u);  // the first installation's only

    // Another game folder is not held up.
    EXPECT_EQ(Run(R"(/VERYSILENT /DIR="C:\Hry\Druha" /RES=4K)"), 0);
    EXPECT_EQ(Read("C:\\Hry\\Druha\\nhl2009.exe"), "nhl2009.exe of 4K\n");
    EXPECT_FALSE(fs::exists(Host("C:\\Hry\\Druha\\Instalace-1080-4K.lock")));
  }

  bool locked_when_restored = false;
  const unattended::Outcome restored = unattended::Start(
      command_line::Parse(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\NHL 09")"), os_, frontend_,
      [&] { locked_when_restored = !posix_.LockFile(lock_file).lock; });
  EXPECT_EQ(restored.exit_code, 0);
  EXPECT_TRUE(locked_when_restored);
  EXPECT_EQ(Tree(kGame), game_before);
  EXPECT_EQ(Registry(), registry_before);

  // A folder that does not exist is no backup, and is not made for the lock.
  EXPECT_EQ(Run(R"(/RESTORE /VERYSILENT /DIR="C:\Hry\Nikde")"), 3);
  EXPECT_FALSE(fs::exists(Host("C:\\Hry\\Nikde")));
}
