// Extraction through ExtractArchive: what lands in the target folder, with which times and
// attributes, and what survives each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>

#include "base/ascii.h"
#include "base/errors.h"
#include "install/member_transaction.h"
#include "install/payload.h"
#include "install/zip/dos_time.h"
#include "tests/support/table_cases.h"
#include "tests/support/zip_test_support.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

using table_cases::PrintTo;

using zip_test::Bytes;
using zip_test::ReadText;

zipwriter::Member MakeMember(std::string name, std::string_view content, uint16_t method = 8) {
  zipwriter::Member member;
  member.name = std::move(name);
  member.data = Bytes(content);
  member.method = method;
  member.dos_date = zipwriter::DosDate(2017, 10, 11);
  member.dos_time = zipwriter::DosTime(20, 37, 54);
  return member;
}

// Text that does not compress to nothing and spans several inflate and write chunks.
std::string LargeText(size_t size) {
  std::string text;
  uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "line " + std::to_string(state % 100000) + (state % 7 == 0 ? "\r\n" : " ");
  }
  text.resize(size);
  return text;
}

class ZipExtractTest : public testing::Test {
 protected:
  platform::OsServices& os() { return scratch_.os(); }
  std::string Archive() const { return scratch_.Path("archive.zip"); }
  std::string Target() const { return scratch_.Path("out"); }
  std::string Out(std::string_view name) const {
    return scratch_.Path("out\\" + std::string(name));
  }

  void PutArchive(const std::vector<uint8_t>& bytes) {
    zip_test::WriteFile(os(), Archive(), bytes);
  }
  void PutArchive(const std::vector<zipwriter::Member>& members) {
    PutArchive(zipwriter::WriteZip(members));
  }

  // Runs the extraction; returns the error's message, or "" when it succeeded.
  std::string Extract(platform::OsServices& services, const std::string& target) {
    try {
      install::ExtractArchive(services, Archive(), target);
    } catch (const Exception& error) {
      return error.Message();
    }
    return "";
  }
  std::string Extract() { return Extract(os(), Target()); }
  void PutGameArchiveOverOldGame();
  // `held`: a program holds the file, and the message says so after the extraction's own.
  void ExpectStoppedAtTheGame(bool held = false);

  zip_test::ScratchFolder scratch_;
};

constexpr platform::CivilTime kMemberTime{2017, 10, 11, 20, 37, 54};

TEST_F(ZipExtractTest, WritesEveryMemberWithContentTimeAndAttributes) {
  const std::string large = LargeText(700 * 1024);
  zipwriter::Member stored = MakeMember("stored.txt", "kept as it is", 0);
  stored.external_attributes = 0x21;  // read-only and archive
  zipwriter::Member empty = MakeMember("empty.bin", "");
  PutArchive({MakeMember("large.txt", large), stored, empty, MakeMember("NHL 09.reg", "REGEDIT4")});

  ASSERT_EQ(Extract(), "");

  EXPECT_EQ(ReadText(os(), Out("large.txt")), large);
  EXPECT_EQ(ReadText(os(), Out("stored.txt")), "kept as it is");
  EXPECT_EQ(ReadText(os(), Out("empty.bin")), "");
  EXPECT_EQ(ReadText(os(), Out("NHL 09.reg")), "REGEDIT4");
  for (const char* name : {"large.txt", "stored.txt", "empty.bin", "NHL 09.reg"}) {
    EXPECT_EQ(os().GetLastWriteTime(Out(name)), kMemberTime) << name;
  }
  EXPECT_EQ(os().GetFileAttributes(Out("large.txt")), platform::kAttributeArchive);
  EXPECT_EQ(os().GetFileAttributes(Out("stored.txt")),
            platform::kAttributeArchive | platform::kAttributeReadOnly);
}

// The names in a host folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every name Windows allows installs: a member's staged file has a short name of its own,
// so a member named with 250 characters (255 is the limit of one name) is written and put
// in place over an older file of that name, and nothing else stays beside it.
TEST_F(ZipExtractTest, MemberWithANameOf250CharactersInstalls) {
  const std::string name = std::string(246, 'n') + ".txt";
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out(name), Bytes("older"));
  PutArchive({MakeMember(name, "the member")});
  ASSERT_EQ(Extract(), "");
  EXPECT_EQ(ReadText(os(), Out(name)), "the member");
  EXPECT_EQ(NamesIn(scratch_.HostPath("out")), std::vector<std::string>{name});
}

// Names that differ only in letter case behave as the file system does: two files where it
// tells them apart (Linux), one holding the later member where it does not (Windows, and
// Wine); no staged file stays either way.
TEST_F(ZipExtractTest, NamesThatDifferOnlyInCaseBehaveAsTheFileSystemDoes) {
  PutArchive({MakeMember("Readme.TXT", "first"), MakeMember("README.txt", "second")});
  ASSERT_EQ(Extract(), "");
  const std::vector<std::string> names = NamesIn(scratch_.HostPath("out"));
#ifdef _WIN32
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(base::EqualsIgnoringAsciiCase(names[0], "readme.txt")) << names[0];
  EXPECT_EQ(ReadText(os(), Out("readme.txt")), "second");
#else
  EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "Readme.TXT"}));
  EXPECT_EQ(ReadText(os(), Out("Readme.TXT")), "first");
  EXPECT_EQ(ReadText(os(), Out("README.txt")), "second");
#endif
}

// Two names of one folder whose short staged names are the same (their FNV-1a hashes are,
// 0x2136dc87): one staged file cannot stand for both, so the run is refused at the second
// and nothing is written. A member named twice is no such pair.
TEST_F(ZipExtractTest, TwoNamesWithOneStagedNameAreRefused) {
  struct CountingRenames : zip_test::ForwardingServices {
    using ForwardingServices::ForwardingServices;
    int renames = 0;
    bool RenameReplacing(const std::string& from, const std::string& to,
                         std::string& error_text) override {
      ++renames;
      return inner_.RenameReplacing(from, to, error_text);
    }
  } services(os());
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  PutArchive({MakeMember("a.txt", "a"), MakeMember("m763399.txt", "first"),
              MakeMember("m1109514.txt", "second")});
  EXPECT_EQ(Extract(services, Target()), "Unable to create file \"" + Out("m1109514.txt") + "\"");
  EXPECT_EQ(services.renames, 0) << "refused while staging, before anything is put in place";
  EXPECT_TRUE(NamesIn(scratch_.HostPath("out")).empty());

  PutArchive({MakeMember("m763399.txt", "first"), MakeMember("m763399.txt", "again")});
  ASSERT_EQ(Extract(), "");
  EXPECT_EQ(ReadText(os(), Out("m763399.txt")), "again");
  EXPECT_EQ(NamesIn(scratch_.HostPath("out")), std::vector<std::string>{"m763399.txt"});
}

TEST_F(ZipExtractTest, OpensTheArchiveTwiceAndClosesIt) {
  PutArchive({MakeMember("a.txt", "a")});
  zip_test::FaultyServices services(os());
  ASSERT_EQ(Extract(services, Target()), "");
  EXPECT_EQ(services.reads_opened, 2);  // the listing pass, then the extraction pass
  EXPECT_EQ(services.reads_open_now, 0);
  EXPECT_TRUE(os().DeleteFile(Archive()));
}

// Which host systems' attributes reach the file: MS-DOS, OS/2, NTFS and VFAT, not Unix.
TEST_F(ZipExtractTest, AppliesAttributesOnlyFromWindowsLikeHosts) {
  struct Row {
    const char* name;
    uint8_t host;
    uint32_t attributes;
    bool read_only;
  };
  const Row rows[] = {
      {"dos.txt", 0, 0x21, true},
      {"os2.txt", 6, 0x21, true},
      {"ntfs.txt", 10, 0x21, true},
      {"vfat.txt", 14, 0x21, true},
      {"unix.txt", 3, 0100444u << 16, false},
      {"mac.txt", 19, 0x21, false},
      {"zero.txt", 0, 0, false},
  };
  std::vector<zipwriter::Member> members;
  for (const Row& row : rows) {
    zipwriter::Member member = MakeMember(row.name, row.name);
    member.version_made_by = static_cast<uint16_t>(row.host << 8 | 20);
    member.external_attributes = row.attributes;
    members.push_back(member);
  }
  PutArchive(members);
  ASSERT_EQ(Extract(), "");
  for (const Row& row : rows) {
    std::optional<uint32_t> attributes = os().GetFileAttributes(Out(row.name));
    ASSERT_TRUE(attributes) << row.name;
    EXPECT_EQ((*attributes & platform::kAttributeReadOnly) != 0, row.read_only) << row.name;
    EXPECT_EQ(ReadText(os(), Out(row.name)), row.name);
  }
}

TEST_F(ZipExtractTest, CreatesFolderMembersAndFolderParts) {
  zipwriter::Member slash = MakeMember("empty dir/", "");
  slash.external_attributes = 0;
  zipwriter::Member dos_folder = MakeMember("dos folder", "");
  dos_folder.external_attributes = 0x10;
  zipwriter::Member unix_folder = MakeMember("unix folder", "");
  unix_folder.version_made_by = 3 << 8 | 20;
  unix_folder.external_attributes = 040755u << 16;
  PutArchive({slash, dos_folder, unix_folder, MakeMember("deep/er/file.txt", "inside")});

  ASSERT_EQ(Extract(), "");
  for (const char* folder : {"empty dir", "dos folder", "unix folder", "deep\\er"}) {
    std::optional<uint32_t> attributes = os().GetFileAttributes(Out(folder));
    ASSERT_TRUE(attributes) << folder;
    EXPECT_NE(*attributes & platform::kAttributeDirectory, 0u) << folder;
  }
  EXPECT_EQ(ReadText(os(), Out("deep\\er\\file.txt")), "inside");
}

// A Unix mode without file-type bits says nothing about the kind of member: the trailing
// separator does, as other readers take it (Info-ZIP keeps MS-DOS bits in the low byte).
TEST_F(ZipExtractTest, UnixModeWithoutFileTypeFallsBackToTheName) {
  auto unix_member = [](std::string name, uint32_t attributes) {
    zipwriter::Member member = MakeMember(std::move(name), "");
    member.version_made_by = 3 << 8 | 20;
    member.external_attributes = attributes;
    return member;
  };
  zipwriter::Member file = unix_member("file", 0x01A40000);  // 0644, archive bit clear
  file.data = Bytes("content");
  PutArchive({unix_member("dir2/", 0x01ED0010), file, unix_member("dir2/inner", 0x01A40020)});

  ASSERT_EQ(Extract(), "");
  std::optional<uint32_t> attributes = os().GetFileAttributes(Out("dir2"));
  ASSERT_TRUE(attributes);
  EXPECT_NE(*attributes & platform::kAttributeDirectory, 0u);
  EXPECT_EQ(ReadText(os(), Out("file")), "content");
  EXPECT_TRUE(os().FileExists(Out("dir2\\inner")));
}

// A folder member that names the target folder itself creates nothing and gives the
// target folder neither its timestamp nor its attributes.
TEST_F(ZipExtractTest, FolderMemberNamingTheTargetChangesNothing) {
  for (const char* name : {"./", ".", ".\\", "././", " /", ". /"}) {
    SCOPED_TRACE(name);
    const std::string target = scratch_.Path(std::string("t") + std::to_string(std::rand()));
    ASSERT_TRUE(os().CreateFolderWithParents(target));
    const std::optional<uint32_t> attributes_before = os().GetFileAttributes(target);
    const std::optional<platform::CivilTime> time_before = os().GetLastWriteTime(target);
    zipwriter::Member itself = MakeMember(name, "");
    itself.dos_date = zipwriter::DosDate(1990, 1, 2);
    itself.external_attributes = 0x17;  // folder, read-only, hidden, system
    PutArchive({itself, MakeMember("after.txt", "after")});

    ASSERT_EQ(Extract(os(), target), "");
    EXPECT_EQ(os().GetFileAttributes(target), attributes_before);
    const std::optional<platform::CivilTime> time_after = os().GetLastWriteTime(target);
    ASSERT_TRUE(time_after);
    EXPECT_NE(time_after->year, 1990);
    EXPECT_EQ(ReadText(os(), target + "\\after.txt"), "after");
    (void)time_before;
  }
}

// Records the paths the reader hands to the system for creating folders and files.
class PathRecorder : public zip_test::ForwardingServices {
 public:
  using ForwardingServices::ForwardingServices;
  std::vector<std::string> folders, files;
  bool CreateFolderWithParents(const std::string& path) override {
    folders.push_back(path);
    return ForwardingServices::CreateFolderWithParents(path);
  }
  platform::CreateFileResult CreateOrReplaceFile(const std::string& path) override {
    files.push_back(path);
    return ForwardingServices::CreateOrReplaceFile(path);
  }
};

// Windows takes at most 32,767 UTF-16 units in an extended-length path ("\\?\" included);
// a longer one wraps around and names another file. Such a path never reaches the system,
// and the limit counts UTF-16 units, not UTF-8 bytes.
TEST_F(ZipExtractTest, OutputPathOverTheWindowsLimitIsRefusedBeforeAnyCall) {
  // "\\?\" + target + "\" + name, with the name in folders of 200 units at most and a
  // file name of 200 units, so that the path is longer than the file's staged name.
  const size_t fixed = 4 + Target().size() + 1;
  auto name_of_units = [&](size_t units, const std::string& unit_char) {
    std::vector<size_t> parts;  // from the last
    for (size_t left = units - fixed; left > 0;) {
      if (!parts.empty() && left == 1) {
        ++parts.back();  // no room for a separator and a folder: the name takes the unit
        break;
      }
      if (!parts.empty()) --left;  // the separator
      parts.push_back(std::min<size_t>(left, 200));
      left -= parts.back();
    }
    std::string name;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!name.empty()) name += '/';
      for (size_t i = 0; i < *it; ++i) name += unit_char;
    }
    return name;
  };
  struct Case {
    const char* label;
    size_t units;
    std::string unit_char;
    bool reaches_the_system;
  };
  const size_t limit = 32767;
  const Case cases[] = {
      {"ascii at the limit", limit, "x", true},
      {"ascii one over", limit + 1, "x", false},
      {"two-byte letters at the limit", limit, "\u017e", true},  // UTF-16 units, not bytes
      {"two-byte letters one over", limit + 1, "\u017e", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = name_of_units(c.units, c.unit_char);
    PutArchive({MakeMember(name, "data")});
    PathRecorder recorder(os());
    const std::string message = Extract(recorder, Target());
    std::string output_path = Target() + "\\" + name;
    std::replace(output_path.begin(), output_path.end(), '/', '\\');
    if (c.reaches_the_system) {
      EXPECT_EQ(recorder.files, std::vector<std::string>{install::PartialNameFor(output_path)});
    } else {
      EXPECT_EQ(message, "Unable to create file \"" + output_path + "\"");
      EXPECT_TRUE(recorder.files.empty());
      EXPECT_TRUE(recorder.folders.empty());
    }
  }
  // A folder member over the limit is refused the same way.
  std::string folder_name = name_of_units(32768, "y") + "/";
  PutArchive({MakeMember(folder_name, "")});
  PathRecorder recorder(os());
  EXPECT_TRUE(Extract(recorder, Target()).starts_with("Unable to create file \""));
  EXPECT_TRUE(recorder.folders.empty());
}

// Members of one folder follow each other: the folder is created once, not once a member.
TEST_F(ZipExtractTest, FolderOfThePreviousMemberIsNotCreatedAgain) {
  PutArchive({MakeMember("d/a.txt", "a"), MakeMember("d/b.txt", "b"), MakeMember("e/c.txt", "c"),
              MakeMember("d/d.txt", "d")});
  PathRecorder recorder(os());
  ASSERT_EQ(Extract(recorder, Target()), "");
  EXPECT_EQ(recorder.folders, (std::vector<std::string>{Out("d\\"), Out("e\\"), Out("d\\")}));
  EXPECT_EQ(ReadText(os(), Out("d\\b.txt")), "b");
}

// A member 1,000 folders deep is extracted (creation starts from the deepest existing folder).
// Under Wine every call costs by the depth of its path, so the Windows run goes 300 deep
// (the Windows extract.exe test goes deeper).
TEST_F(ZipExtractTest, VeryDeepMember) {
#ifdef _WIN32
  constexpr int kDepth = 300;
#else
  constexpr int kDepth = 1000;
#endif
  std::string name;
  for (int i = 0; i < kDepth; ++i) name += "d/";
  PutArchive({MakeMember(name + "a.txt", "a"), MakeMember(name + "b.txt", "b")});
  ASSERT_EQ(Extract(), "");
  std::string path = name + "b.txt";
  std::replace(path.begin(), path.end(), '/', '\\');
  EXPECT_EQ(ReadText(os(), Out(path)), "b");
}

// All-zero members of k * 262,144 + 5 bytes once made the reader ask for input after the
// last byte although zlib still held output.
TEST_F(ZipExtractTest, DeflateEndingRightAfterAFullOutputBuffer) {
  for (size_t size : {524293u, 262149u, 786659u}) {
    zipwriter::Member zeros;
    zeros.name = "zeros.bin";
    zeros.data.assign(size, 0);
    PutArchive({zeros});
    ASSERT_EQ(Extract(), "") << size;
    EXPECT_EQ(zip_test::ReadFile(os(), Out("zeros.bin"))->size(), size);
  }
}

TEST_F(ZipExtractTest, ReplacesExistingFiles) {
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out("a.txt"), Bytes(LargeText(50000)));
  PutArchive({MakeMember("a.txt", "new")});
  ASSERT_EQ(Extract(), "");
  EXPECT_EQ(ReadText(os(), Out("a.txt")), "new");
}

// An existing "nhl2009.exe" that cannot be replaced fails the run with its path, and the
// folder is exactly as it was: the member put in place before it is taken back, nothing
// staged stays.
void ZipExtractTest::ExpectStoppedAtTheGame(bool held) {
  const auto before = zip_test::TreeState(scratch_.HostPath("out"));
  const std::string message = Extract();
  const std::string unable = "Unable to create file \"" + Out("nhl2009.exe") + "\"";
  if (held) {
    // Who holds it, as the system tells (Restart Manager names this test program on
    // Windows; this Wine's names no one).
    EXPECT_TRUE(message.starts_with(unable + ": it is in use by ") &&
                message.ends_with(". Close it and try again."))
        << message;
  } else {
    EXPECT_EQ(message, unable);
  }
  EXPECT_EQ(zip_test::TreeState(scratch_.HostPath("out")), before);
  EXPECT_EQ(ReadText(os(), Out("nhl2009.exe")), "old game");
}

void ZipExtractTest::PutGameArchiveOverOldGame() {
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out("fmisc.viv"), Bytes("old data"));
  zip_test::WriteFile(os(), Out("nhl2009.exe"), Bytes("old game"));
  PutArchive({MakeMember("fmisc.viv", "data"), MakeMember("nhl2009.exe", "new game"),
              MakeMember("NHL 09.reg", "reg")});
}

TEST_F(ZipExtractTest, ReadOnlyFileStopsTheRunWithItsPath) {
  // Wine run by root replaces read-only files (Windows and the POSIX services do not).
  zip_test::WriteFile(os(), scratch_.Path("probe"), Bytes("probe"));
  ASSERT_TRUE(os().SetFileAttributes(scratch_.Path("probe"), platform::kAttributeReadOnly));
  if (os().CreateOrReplaceFile(scratch_.Path("probe")).file) {
    GTEST_SKIP() << "read-only files are replaceable here";
  }
  PutGameArchiveOverOldGame();
  ASSERT_TRUE(os().SetFileAttributes(Out("nhl2009.exe"), platform::kAttributeReadOnly));
  ExpectStoppedAtTheGame();
}

#ifdef _WIN32
// The running game holds its executable open; Windows then refuses to replace it.
TEST_F(ZipExtractTest, FileInUseStopsTheRunWithItsPath) {
  PutGameArchiveOverOldGame();
  std::unique_ptr<platform::File> held = os().OpenFileForReading(Out("nhl2009.exe"));
  ASSERT_TRUE(held);
  ExpectStoppedAtTheGame(true);
}
#endif

// A target folder that ends in "/" still receives the files, and messages name them below it
// as they would below "\".
TEST_F(ZipExtractTest, TargetEndingInForwardSlash) {
  PutArchive({MakeMember("a.txt", "a")});
  ASSERT_EQ(Extract(os(), Target() + "/"), "");
  EXPECT_EQ(ReadText(os(), Out("a.txt")), "a");

  // A folder in the way of a member's file makes its creation fail.
  ASSERT_TRUE(os().CreateFolderWithParents(Out("b.txt")));
  PutArchive({MakeMember("b.txt", "b")});
  EXPECT_EQ(Extract(os(), Target() + "/"), "Unable to create file \"" + Target() + "/b.txt\"");
}

TEST_F(ZipExtractTest, NonAsciiAndLongPaths) {
  const std::string folder = "Hokejová liga ž";
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += "složka s dlouhým jménem číslo " + std::to_string(i) + "/";
  const std::string long_name = deep + "Žluťoučký kůň úpěl ďábelské ódy.txt";
  ASSERT_GT((Target() + folder + long_name).size(), 260u);
  zipwriter::Member cp437 = MakeMember("caf\x82.txt", "cp437");  // no UTF-8 flag: code page 437
  cp437.flags = 0;
  PutArchive({MakeMember("čeština.txt", "ahoj"), MakeMember(long_name, "long"), cp437});

  const std::string target = scratch_.Path(folder);
  ASSERT_EQ(Extract(os(), target), "");
  EXPECT_EQ(ReadText(os(), target + "\\čeština.txt"), "ahoj");
  std::string long_path = target + "\\" + long_name;
  std::replace(long_path.begin(), long_path.end(), '/', '\\');
  EXPECT_EQ(ReadText(os(), long_path), "long");
  EXPECT_EQ(os().GetLastWriteTime(long_path), kMemberTime);
  EXPECT_EQ(ReadText(os(), target + "\\café.txt"), "cp437");
}

// The member's timestamp is local time under the rules of its own date: in Prague 20:37:54
// is 18:37:54 UTC in summer and 19:37:54 UTC in winter.
TEST_F(ZipExtractTest, TimestampIsLocalTimeOfItsOwnDate) {
#ifdef _WIN32
  const char* zone = std::getenv("TZ");
  if (!zone || std::string(zone) != "Europe/Prague") GTEST_SKIP() << "needs TZ=Europe/Prague";
#else
  const char* old_zone = std::getenv("TZ");
  std::string saved = old_zone ? old_zone : "";
  setenv("TZ", "Europe/Prague", 1);
  tzset();
#endif
  zipwriter::Member summer = MakeMember("summer.txt", "s");
  summer.dos_date = zipwriter::DosDate(2017, 7, 11);
  zipwriter::Member winter = MakeMember("winter.txt", "w");
  winter.dos_date = zipwriter::DosDate(2017, 1, 11);
  PutArchive({summer, winter});
  ASSERT_EQ(Extract(), "");
  EXPECT_EQ(zip_test::UtcWriteTime(scratch_.HostPath("out\\summer.txt")), 1499798274);  // 18:37:54Z
  EXPECT_EQ(zip_test::UtcWriteTime(scratch_.HostPath("out\\winter.txt")), 1484163474);  // 19:37:54Z
  EXPECT_EQ(os().GetLastWriteTime(Out("summer.txt")),
            (platform::CivilTime{2017, 7, 11, 20, 37, 54}));
#ifndef _WIN32
  if (old_zone)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
#endif
}

TEST_F(ZipExtractTest, ImpossibleTimestampIsClampedOrTakenFromNow) {
  zipwriter::Member clamped = MakeMember("clamped.txt", "c");
  clamped.dos_date = zipwriter::DosDate(2017, 4, 31);
  zipwriter::Member zero = MakeMember("zero.txt", "z");
  zero.dos_date = zipwriter::DosDate(2017, 0, 0);
  zero.dos_time = zipwriter::DosTime(10, 11, 12);
  PutArchive({clamped, zero});
  ASSERT_EQ(Extract(), "");
  EXPECT_EQ(os().GetLastWriteTime(Out("clamped.txt")),
            (platform::CivilTime{2017, 4, 30, 20, 37, 54}));
  EXPECT_EQ(os().GetLastWriteTime(Out("zero.txt")), (platform::CivilTime{2017, 1, 1, 10, 11, 12}));
}

// --- Failures at the second of three members -------------------------------------------------

struct FailureCase {
  const char* name;
  std::function<void(zipwriter::Member&)> change_member;
  std::function<void(std::vector<uint8_t>&)> change_archive;  // after writing
  size_t write_budget;                                        // bytes the disk takes in all
  const char* message;  // "<archive>": the archive's path; "<second>": the second's file
};

const std::string kFirst = "first.txt";
const std::string kSecond = "dir/second.txt";
const std::string kSecondContent = LargeText(100000);

// The second member's deflate data starts right after its local header's name.
size_t SecondDataOffset(const std::vector<uint8_t>& zip) {
  return zip_test::Find(zip, kSecond) + kSecond.size();
}
// Its central header starts 46 bytes before the second occurrence of its name.
size_t SecondCentralHeader(const std::vector<uint8_t>& zip) {
  return zip_test::Find(zip, kSecond, SecondDataOffset(zip)) - 46;
}

const FailureCase kFailures[] = {
    {"encrypted", [](auto& m) { m.flags |= 1; }, nullptr, SIZE_MAX,
     "Cannot unzip item \"dir/second.txt\" : encryption is not supported."},
    {"patch_data", [](auto& m) { m.flags |= 0x20; }, nullptr, SIZE_MAX,
     "Cannot unzip item \"dir/second.txt\" : Patch sets are not supported."},
    {"unsupported_method", [](auto& m) { m.method = 12; }, nullptr, SIZE_MAX,
     "Unsupported compression format 12"},
    {"crc_mismatch", [](auto& m) { m.crc_override = 0x12345678; }, nullptr, SIZE_MAX,
     "Invalid CRC checksum while unzipping dir/second.txt."},
    {"stored_crc_mismatch",
     [](auto& m) {
       m.method = 0;
       m.crc_override = 0x12345678;
     },
     nullptr, SIZE_MAX, "Invalid CRC checksum while unzipping dir/second.txt."},
    {"damaged_deflate_data", nullptr,
     [](auto& zip) { zip[SecondDataOffset(zip)] = 0x06; },  // reserved block type
     SIZE_MAX, "data error"},
    {"deflate_stream_cut_short", nullptr,
     [](auto& zip) {
       size_t header = SecondCentralHeader(zip);
       uint32_t size = zip[header + 20] | zip[header + 21] << 8 | zip[header + 22] << 16;
       zip_test::Put32(zip, header + 20, size / 2);
     },
     SIZE_MAX, "Stream read error"},
    {"local_header_signature", nullptr,
     [](auto& zip) { zip[SecondDataOffset(zip) - kSecond.size() - 30] = 'X'; }, SIZE_MAX,
     "Corrupt ZIP file <archive>."},
    {"local_header_past_the_end", nullptr,
     [](auto& zip) { zip_test::Put32(zip, SecondCentralHeader(zip) + 42, 0x7FFFFFF0); }, SIZE_MAX,
     "Stream read error"},
    {"disk_full", nullptr, nullptr, 20000,
     "Stream write error: \"<second>\": There is not enough space on the disk."},
    {"name_leads_outside", [](auto& m) { m.name = "../second.txt"; }, nullptr, SIZE_MAX,
     "Cannot unzip item \"../second.txt\" : the name leads outside the target folder."},
};

class ZipFailureTest : public ZipExtractTest, public testing::WithParamInterface<FailureCase> {};

// Whatever fails at the second of three members, the target folder is exactly as it was:
// the old first file keeps its content, time and attributes, no folder the run made and no
// staged file stays, and the third member is never written.
TEST_P(ZipFailureTest, LeavesTheFolderAsItWas) {
  const FailureCase& c = GetParam();
  zipwriter::Member first = MakeMember(kFirst, "first");
  first.external_attributes = 0x21;
  zipwriter::Member second = MakeMember(kSecond, kSecondContent);
  if (c.change_member) c.change_member(second);
  std::vector<uint8_t> zip = zipwriter::WriteZip({first, second, MakeMember("third.txt", "third")});
  if (c.change_archive) c.change_archive(zip);
  PutArchive(zip);
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out(kFirst), Bytes("old first"));
  ASSERT_TRUE(os().SetLastWriteTime(Out(kFirst), {2009, 9, 9, 9, 9, 8}));
  const auto before = zip_test::TreeState(scratch_.HostPath("out"));

  zip_test::FaultyServices services(os());
  services.budget = c.write_budget;
  std::string message = zip_test::WithArchive(c.message, Archive());
  const size_t at = message.find("<second>");
  if (at != std::string::npos) message.replace(at, 8, Out("dir\\second.txt"));
  EXPECT_EQ(Extract(services, Target()), message);
  EXPECT_EQ(services.reads_open_now, 0);
  EXPECT_EQ(zip_test::TreeState(scratch_.HostPath("out")), before);
  for (const std::string& created : services.created) {
    EXPECT_NE(created, Out("third.txt"));
    EXPECT_NE(created, install::PartialNameFor(Out("third.txt")));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ZipFailureTest, testing::ValuesIn(kFailures),
                         table_cases::CaseName());

}  // namespace

namespace {

// --- The two threads and the flush pass --------------------------------------------------------

constexpr size_t kBlock = 262144;  // the reader's output block

// A write that fails in the middle of a large member stops the thread that reads the archive
// too: it goes no further than the few blocks between the two threads, and the folder is as
// it was.
TEST_F(ZipExtractTest, AFailedWriteStopsTheReadingThreadWithinTheRing) {
  const std::string big = LargeText(8 << 20);
  // Stored, so that every byte of data read from the archive is a byte for the ring.
  PutArchive({MakeMember(kFirst, "first"), MakeMember("second.bin", big, 0),
              MakeMember("third.bin", big, 0)});
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out(kFirst), Bytes("old first"));
  const auto before = zip_test::TreeState(scratch_.HostPath("out"));

  zip_test::FaultyServices services(os());
  services.budget = 5 + 3 * kBlock + 100;  // the second member's fourth block is cut short
  EXPECT_EQ(Extract(services, Target()), "Stream write error: \"" + Out("second.bin") +
                                             "\": There is not enough space on the disk.");
  EXPECT_EQ(zip_test::TreeState(scratch_.HostPath("out")), before);
  EXPECT_EQ(services.reads_open_now, 0);
  // Up to the failed block, four more in the ring, one being filled and a chunk of input
  // (and the directory, twice): far from the 16 MB of the two large members.
  EXPECT_LT(services.bytes_read, 10 * kBlock);
}

// Every staged file is flushed, all in one pass, before the first one is put in place.
TEST_F(ZipExtractTest, FlushesEveryStagedFileInOnePassBeforeTheFirstRename) {
  struct Recording : zip_test::ForwardingServices {
    using ForwardingServices::ForwardingServices;
    std::vector<std::string> events;
    std::optional<size_t> FlushFiles(std::span<const std::string> paths) override {
      events.push_back("flush pass");
      for (const std::string& path : paths) events.push_back("flush " + path);
      return inner_.FlushFiles(paths);
    }
    bool RenameReplacing(const std::string& from, const std::string& to,
                         std::string& error_text) override {
      events.push_back("rename " + from);
      return inner_.RenameReplacing(from, to, error_text);
    }
  } services(os());
  PutArchive({MakeMember(kFirst, "first"), MakeMember(kSecond, LargeText(3 * kBlock + 7)),
              MakeMember("third.txt", "")});
  ASSERT_EQ(Extract(services, Target()), "");

  std::vector<std::string> expected = {"flush pass"};
  for (const char* name : {"first.txt", "dir\\second.txt", "third.txt"}) {
    expected.push_back("flush " + install::PartialNameFor(Out(name)));
  }
  for (const char* name : {"first.txt", "dir\\second.txt", "third.txt"}) {
    expected.push_back("rename " + install::PartialNameFor(Out(name)));
  }
  EXPECT_EQ(services.events, expected);
  EXPECT_EQ(ReadText(os(), Out("dir\\second.txt")), LargeText(3 * kBlock + 7));
}

// A file that cannot be flushed stops the run before anything is put in place, with the write
// message naming that member's file; every file is as it was.
TEST_F(ZipExtractTest, AFailedFlushLeavesTheFolderAsItWas) {
  PutArchive({MakeMember(kFirst, "first"), MakeMember(kSecond, kSecondContent),
              MakeMember("third.txt", "third")});
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out(kFirst), Bytes("old first"));
  ASSERT_TRUE(os().SetLastWriteTime(Out(kFirst), {2009, 9, 9, 9, 9, 8}));
  const auto before = zip_test::TreeState(scratch_.HostPath("out"));

  zip_test::FaultyServices services(os());
  services.flush_fails_at = 1;
  EXPECT_EQ(Extract(services, Target()), "Stream write error: \"" + Out("dir\\second.txt") + "\"");
  EXPECT_EQ(zip_test::TreeState(scratch_.HostPath("out")), before);
}

// A large member is also flushed while it is written; a flush there that fails must stop the
// run as the pass's would, since the system may tell a lost write only to the first handle
// that flushes after it.
TEST_F(ZipExtractTest, AFailedFlushWhileWritingLeavesTheFolderAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows flushes nothing ahead";
#endif
  const std::string large(40 * kBlock + 3, 'x');
  PutArchive({MakeMember(kFirst, "first"), MakeMember(kSecond, large, 0)});
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out(kFirst), Bytes("old first"));
  const auto before = zip_test::TreeState(scratch_.HostPath("out"));

  zip_test::FaultyServices services(os());
  services.flush_ahead_fails = true;
  EXPECT_EQ(Extract(services, Target()),
            "Stream write error: \"" + Out("dir\\second.txt") + "\": " + zip_test::kDeviceError);
  EXPECT_EQ(zip_test::TreeState(scratch_.HostPath("out")), before);
}

}  // namespace
