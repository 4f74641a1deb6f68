// Finding and reading the central directory: end record search, zip64, and the archive
// errors that stop the run before any file is written.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "base/errors.h"
#include "install/payload.h"
#include "install/zip/format.h"
#include "install/zip/reader.h"
#include "tests/support/table_cases.h"
#include "tests/support/zip_test_support.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

using table_cases::PrintTo;

using zip_test::Bytes;

// The first member keeps the writer's default method, which the listing test expects to be 8,
// deflate. The second is stored, so its compressed size is known to be 70000.
std::vector<zipwriter::Member> TwoMembers() {
  zipwriter::Member a, b;
  a.name = "a.txt";
  a.data = Bytes("alpha");
  b.name = "sub/b.txt";
  b.data = Bytes(std::string(70000, 'b'));
  b.method = 0;
  return {a, b};
}

std::vector<uint8_t> WithComment(std::vector<uint8_t> zip, std::string_view comment) {
  // The last two bytes of an archive without a comment are its comment length, so the input must
  // be such an archive. The field holds at most 65535.
  zip_test::Put16(zip, zip.size() - 2, static_cast<uint16_t>(comment.size()));
  zip.insert(zip.end(), comment.begin(), comment.end());
  return zip;
}

class ZipDirectoryTest : public testing::Test {
 protected:
  std::string Archive() const { return scratch_.Path("archive.zip"); }
  std::string Target() const { return scratch_.Path("out"); }

  // Success comes back as an empty string and a failure as its message, so a test compares one
  // value for either outcome.
  std::string Extract(const std::vector<uint8_t>& bytes) {
    zip_test::WriteFile(scratch_.os(), Archive(), bytes);
    try {
      install::ExtractArchive(scratch_.os(), Archive(), Target());
    } catch (const Exception& error) {
      return error.Message();
    }
    return "";
  }

  void ExpectBothMembers() {
    EXPECT_EQ(zip_test::ReadText(scratch_.os(), Target() + "\\a.txt"), "alpha");
    EXPECT_EQ(zip_test::ReadText(scratch_.os(), Target() + "\\sub\\b.txt"),
              std::string(70000, 'b'));
  }

  zip_test::ScratchFolder scratch_;
};

TEST_F(ZipDirectoryTest, ListsEntriesAsTheDirectoryRecordsThem) {
  std::vector<zipwriter::Member> members = TwoMembers();
  // The high byte is the host, 3 for Unix, and the low byte the format version, 2.0. For this host
  // the upper 16 bits of the attributes are the file mode, and List is expected to hand it back
  // shifted down, as 0100644.
  members[0].version_made_by = 3 << 8 | 20;
  members[0].external_attributes = 0100644u << 16;
  members[0].dos_date = zipwriter::DosDate(2017, 10, 11);
  members[0].dos_time = zipwriter::DosTime(20, 37, 54);
  std::vector<uint8_t> zip = zipwriter::WriteZip(members);
  zip_test::WriteFile(scratch_.os(), Archive(), zip);

  std::vector<install::zip::Entry> entries =
      install::zip::ZipReader(scratch_.os(), Archive(), Target()).List();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].host, install::zip::kHostUnix);
  EXPECT_EQ(entries[0].external_attributes, 0100644u);
  EXPECT_EQ(entries[0].dos_date, zipwriter::DosDate(2017, 10, 11));
  EXPECT_EQ(entries[0].dos_time, zipwriter::DosTime(20, 37, 54));
  EXPECT_EQ(entries[0].flags, 0x0800);
  EXPECT_EQ(entries[0].method, 8);
  EXPECT_EQ(entries[0].uncompressed_size, 5u);
  EXPECT_EQ(entries[0].local_header_offset, 0u);
  EXPECT_EQ(entries[1].name, "sub/b.txt");
  EXPECT_EQ(entries[1].external_attributes, 0x20u);
  EXPECT_EQ(entries[1].compressed_size, 70000u);
  // The first local header takes 30 bytes and 5 for its name, and its data follows; no extra field
  // or data descriptor lies between the members.
  EXPECT_EQ(entries[1].local_header_offset, 30u + 5 + entries[0].compressed_size);
  EXPECT_FALSE(scratch_.os().FileExists(Target() + "\\a.txt"));  // listing writes nothing
}

// Archives the payloads never are, but APPNOTE allows: each must extract completely.
TEST_F(ZipDirectoryTest, ReadsOtherValidLayouts) {
  struct Layout {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> zip = zipwriter::WriteZip(TwoMembers());
  // A comment holding an end-record signature too close to the end to start a record.
  std::string tricky(20, 'c');
  // The false signature starts 10 bytes before the end, but an end record needs 22, so the search
  // has to go on to the real one.
  tricky.replace(10, 4, std::string("PK\x05\x06", 4));
  const Layout layouts[] = {
      {"short_comment", WithComment(zip, "a comment")},
      {"longest_comment", WithComment(zip, std::string(65535, 'c'))},
      {"comment_with_a_signature_too_close_to_the_end", WithComment(zip, tricky)},
      {"zip64_with_extra_fields", zip_test::ToZip64(zip)},
      {"zip64_records_only", zip_test::ToZip64(zip, {.extra_fields = false})},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    ASSERT_EQ(Extract(layout.bytes), "");
    ExpectBothMembers();
  }
}

TEST_F(ZipDirectoryTest, EmptyArchiveWritesNothing) {
  EXPECT_EQ(Extract(zipwriter::WriteZip({})), "");
}

struct BrokenCase {
  const char* name;
  // A function and not the bytes themselves: the archive is built when its test runs, not while
  // the table is set up.
  std::function<std::vector<uint8_t>()> bytes;
  const char* message;  // "<archive>" stands for the archive's path
};

constexpr const char* kCorrupt = "Corrupt ZIP file <archive>.";
constexpr const char* kReadError = "Stream read error";

std::vector<uint8_t> Valid() {
  return zipwriter::WriteZip(TwoMembers());
}

// Among the zip64 rows, a record offset of 0 leads to the first local header, whose signature is
// the wrong one, while 1 << 30 lies past the end of the archive. That is why one is reported as
// corrupt and the other as a read error.
const BrokenCase kBroken[] = {
    {"empty_file", [] { return std::vector<uint8_t>(); }, kCorrupt},
    {"shorter_than_an_end_record", [] { return Bytes("PK\x05\x06 short"); }, kCorrupt},
    {"no_end_record", [] { return std::vector<uint8_t>(5000, 'z'); }, kCorrupt},
    {"end_record_beyond_comment_reach",
     [] {
       std::vector<uint8_t> zip = Valid();
       // A comment can be 65535 bytes long, so an end record starts at most 65557 bytes before the
       // end. Here it starts one byte further away.
       zip.insert(zip.end(), 65536, 'c');
       return zip;
     },
     kCorrupt},
    {"second_central_header_signature",
     [] {
       std::vector<uint8_t> zip = Valid();
       size_t local = zip_test::Find(zip, "sub/b.txt");
       // The name stands first in the local header and again in the central one, where it follows
       // 46 fixed bytes; going back by 46 hits the first byte of that header's signature.
       zip[zip_test::Find(zip, "sub/b.txt", local + 1) - 46] = 'X';
       return zip;
     },
     kCorrupt},
    {"directory_beyond_the_end",
     [] {
       std::vector<uint8_t> zip = Valid();
       // The directory's offset sits 6 bytes before the end of an archive without a comment. Set
       // to the old file size, it leaves nothing to read.
       zip_test::Put32(zip, zip.size() - 6, static_cast<uint32_t>(zip.size()));
       return zip;
     },
     kReadError},
    {"more_entries_than_the_directory_holds",
     [] {
       std::vector<uint8_t> zip = Valid();
       // The count for this disk and the total are both raised from 2 to 3; changing one alone
       // would be reported as a split archive.
       zip_test::Put16(zip, zip.size() - 14, 3);
       zip_test::Put16(zip, zip.size() - 12, 3);
       return zip;
     },
     kReadError},  // only the 22-byte end record stands where the third header should
    {"split_over_disks",
     [] {
       std::vector<uint8_t> zip = Valid();
       // One entry on this disk against a total of 2 means that the other lies elsewhere.
       zip_test::Put16(zip, zip.size() - 14, 1);
       return zip;
     },
     "A central directory split over multiple disks is unsupported."},
    {"zip64_split_over_disks", [] { return zip_test::ToZip64(Valid(), {.entries_this_disk = 1}); },
     "A central directory split over multiple disks is unsupported."},
    {"zip64_too_many_entries",
     [] {
       // 2147483648 is one more than a signed 32-bit count can hold. The two counts agree, so the
       // archive does not pass for a split one.
       return zip_test::ToZip64(Valid(),
                                {.entries_this_disk = 2147483648u, .entries_total = 2147483648u});
     },
     "Encountered 2147483648 file entries; maximum supported is 2147483647."},
    {"zip64_directory_offset_too_large",
     [] { return zip_test::ToZip64(Valid(), {.directory_offset = 0x8000000000000000u}); },
     "Position/offset 9223372036854775808 is larger than maximum supported "
     "9223372036854775807."},
    {"zip64_record_offset_too_large",
     [] { return zip_test::ToZip64(Valid(), {.record_offset = 0xFFFFFFFFFFFFFFF0u}); },
     "Position/offset 18446744073709551600 is larger than maximum supported "
     "9223372036854775807."},
    {"zip64_locator_to_a_wrong_signature",
     [] { return zip_test::ToZip64(Valid(), {.record_offset = 0}); }, kCorrupt},
    {"zip64_record_beyond_the_end",
     [] { return zip_test::ToZip64(Valid(), {.record_offset = 1u << 30}); }, kReadError},
};

// The fixture is not parameterised itself, so its helpers are joined here with the interface that
// supplies the row.
class BrokenArchiveTest : public ZipDirectoryTest,
                          public testing::WithParamInterface<BrokenCase> {};

// Directory errors come from the listing pass: nothing at all is written.
TEST_P(BrokenArchiveTest, FailsBeforeAnyFileIsWritten) {
  EXPECT_EQ(Extract(GetParam().bytes()), zip_test::WithArchive(GetParam().message, Archive()));
  // Not even the target folder may exist, which is stricter than looking for the two members.
  EXPECT_FALSE(scratch_.os().GetFileAttributes(Target()));
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenArchiveTest, testing::ValuesIn(kBroken),
                         table_cases::CaseName());

TEST_F(ZipDirectoryTest, MissingArchiveCannotBeOpened) {
  const std::string missing = scratch_.Path("missing.zip");
  try {
    install::ExtractArchive(scratch_.os(), missing, Target());
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Unable to open file \"" + missing + "\"");
  }
  EXPECT_FALSE(scratch_.os().GetFileAttributes(Target()));
}

}  // namespace
