// Extraction through ExtractArchive: what lands in the target folder, with which times and
// attributes, and what survives each failure.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "install/dos_time.h"
#include "install/errors.h"
#include "install/messages.h"
#include "install/payload.h"
#include "tests/support/zip_test_support.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

using messages::Format;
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
      ExtractArchive(services, Archive(), target);
    } catch (const Exception& error) {
      return error.Message();
    }
    return "";
  }
  std::string Extract() { return Extract(os(), Target()); }
  void PutGameArchiveOverOldGame();
  void ExpectStoppedAtTheGame();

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

TEST_F(ZipExtractTest, ReplacesExistingFiles) {
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
  zip_test::WriteFile(os(), Out("a.txt"), Bytes(LargeText(50000)));
  PutArchive({MakeMember("a.txt", "new")});
  ASSERT_EQ(Extract(), "");
  EXPECT_EQ(ReadText(os(), Out("a.txt")), "new");
}

// An existing "nhl2009.exe" that cannot be replaced stops the run at that member: the one
// before is complete, the blocked file keeps its old content, later ones are not written.
void ZipExtractTest::ExpectStoppedAtTheGame() {
  EXPECT_EQ(Extract(), Format(messages::kUnableToCreateFile, {Out("nhl2009.exe")}));
  EXPECT_EQ(ReadText(os(), Out("fmisc.viv")), "data");
  EXPECT_EQ(os().GetLastWriteTime(Out("fmisc.viv")), kMemberTime);
  EXPECT_EQ(ReadText(os(), Out("nhl2009.exe")), "old game");
  EXPECT_FALSE(os().FileExists(Out("NHL 09.reg")));
}

void ZipExtractTest::PutGameArchiveOverOldGame() {
  ASSERT_TRUE(os().CreateFolderWithParents(Target()));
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
  ExpectStoppedAtTheGame();
}
#endif

// A target folder that ends in "/" still receives the files; messages show "/\".
TEST_F(ZipExtractTest, TargetEndingInForwardSlash) {
  PutArchive({MakeMember("a.txt", "a")});
  ASSERT_EQ(Extract(os(), Target() + "/"), "");
  EXPECT_EQ(ReadText(os(), Out("a.txt")), "a");

  // A folder in the way of a member's file makes its creation fail.
  ASSERT_TRUE(os().CreateFolderWithParents(Out("b.txt")));
  PutArchive({MakeMember("b.txt", "b")});
  EXPECT_EQ(Extract(os(), Target() + "/"),
            Format(messages::kUnableToCreateFile, {Target() + "/\\b.txt"}));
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

enum class Left { kAbsent, kEmpty, kComplete, kPartial };

struct FailureCase {
  const char* name;
  std::function<void(zipwriter::Member&)> change_member;
  std::function<void(std::vector<uint8_t>&)> change_archive;  // after writing
  size_t write_budget;                                        // bytes the disk takes in all
  std::string (*message)(const std::string& archive, const std::string& output_path);
  Left second;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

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
     [](auto&, auto&) { return Format(messages::kEncryptionUnsupported, {kSecond}); },
     Left::kAbsent},
    {"patch_data", [](auto& m) { m.flags |= 0x20; }, nullptr, SIZE_MAX,
     [](auto&, auto&) { return Format(messages::kPatchSetsUnsupported, {kSecond}); },
     Left::kAbsent},
    {"unsupported_method", [](auto& m) { m.method = 12; }, nullptr, SIZE_MAX,
     [](auto&, auto&) { return Format(messages::kUnsupportedCompression, {12}); }, Left::kEmpty},
    {"crc_mismatch", [](auto& m) { m.crc_override = 0x12345678; }, nullptr, SIZE_MAX,
     [](auto&, auto&) { return Format(messages::kInvalidCrc, {kSecond}); }, Left::kComplete},
    {"stored_crc_mismatch",
     [](auto& m) {
       m.method = 0;
       m.crc_override = 0x12345678;
     },
     nullptr, SIZE_MAX, [](auto&, auto&) { return Format(messages::kInvalidCrc, {kSecond}); },
     Left::kComplete},
    {"damaged_deflate_data", nullptr,
     [](auto& zip) { zip[SecondDataOffset(zip)] = 0x06; },  // reserved block type
     SIZE_MAX, [](auto&, auto&) { return std::string("data error"); }, Left::kEmpty},
    {"deflate_stream_cut_short", nullptr,
     [](auto& zip) {
       size_t header = SecondCentralHeader(zip);
       uint32_t size = zip[header + 20] | zip[header + 21] << 8 | zip[header + 22] << 16;
       zip_test::Put32(zip, header + 20, size / 2);
     },
     SIZE_MAX, [](auto&, auto&) { return std::string(messages::kStreamReadError); },
     Left::kPartial},
    {"local_header_signature", nullptr,
     [](auto& zip) { zip[SecondDataOffset(zip) - kSecond.size() - 30] = 'X'; }, SIZE_MAX,
     [](auto& archive, auto&) { return Format(messages::kCorruptZipFile, {archive}); },
     Left::kAbsent},
    {"local_header_past_the_end", nullptr,
     [](auto& zip) { zip_test::Put32(zip, SecondCentralHeader(zip) + 42, 0x7FFFFFF0); }, SIZE_MAX,
     [](auto&, auto&) { return std::string(messages::kStreamReadError); }, Left::kAbsent},
    {"disk_full", nullptr, nullptr, 20000,
     [](auto&, auto&) { return std::string(messages::kStreamWriteError); }, Left::kPartial},
    {"name_leads_outside", [](auto& m) { m.name = "../second.txt"; }, nullptr, SIZE_MAX,
     [](auto&, auto&) { return Format(messages::kNameLeadsOutside, {"../second.txt"}); },
     Left::kAbsent},
};

class ZipFailureTest : public ZipExtractTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ZipFailureTest, StopsAtTheFailingMember) {
  const FailureCase& c = GetParam();
  zipwriter::Member first = MakeMember(kFirst, "first");
  first.external_attributes = 0x21;
  zipwriter::Member second = MakeMember(kSecond, kSecondContent);
  if (c.change_member) c.change_member(second);
  std::vector<uint8_t> zip = zipwriter::WriteZip({first, second, MakeMember("third.txt", "third")});
  if (c.change_archive) c.change_archive(zip);
  PutArchive(zip);

  zip_test::FaultyServices services(os());
  services.budget = c.write_budget;
  const std::string second_path = Out("dir\\second.txt");
  EXPECT_EQ(Extract(services, Target()), c.message(Archive(), second_path));
  EXPECT_EQ(services.reads_open_now, 0);

  // Earlier members are complete, with their timestamps and attributes.
  EXPECT_EQ(ReadText(os(), Out(kFirst)), "first");
  EXPECT_EQ(os().GetLastWriteTime(Out(kFirst)), kMemberTime);
  EXPECT_NE(*os().GetFileAttributes(Out(kFirst)) & platform::kAttributeReadOnly, 0u);
  // Later members are not written.
  EXPECT_FALSE(os().FileExists(Out("third.txt")));

  const std::string written = ReadText(os(), second_path);
  switch (c.second) {
    case Left::kAbsent:
      EXPECT_EQ(written, "<absent>");
      EXPECT_EQ(services.created.size(), 1u);
      break;
    case Left::kEmpty:
      EXPECT_EQ(written, "");
      break;
    case Left::kComplete:
      EXPECT_EQ(written, kSecondContent);
      break;
    case Left::kPartial:
      EXPECT_GT(written.size(), 0u);
      EXPECT_LT(written.size(), kSecondContent.size());
      EXPECT_EQ(written, kSecondContent.substr(0, written.size()));
      break;
  }
  // The failing member keeps the time of writing, not its stored timestamp.
  if (c.second != Left::kAbsent) EXPECT_NE(os().GetLastWriteTime(second_path), kMemberTime);
}

INSTANTIATE_TEST_SUITE_P(Table, ZipFailureTest, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
