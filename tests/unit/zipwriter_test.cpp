/*
 * Pins down the archive bytes that zipwriter::WriteZip produces for given members, and the packing
 * of DOS dates and times. Members are built by Make, adjusted by With, written, and read back
 * through ParseZip; the parsed central and local headers are then compared with the input and with
 * each other. Compressed data is checked against a second deflate run made here with zlib. Further
 * cases cover unusual member settings, an empty archive and input that must end in
 * std::length_error. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/zipwriter_parse.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

using zipwriter::Member;
using zipwriter_test::ParseZip;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Sets only name and data; all other fields keep the defaults of Member, which the payload shape
// test relies on.
Member Make(std::string name, std::vector<uint8_t> data = {}) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

// Works on its own copy and returns it, so a changed member can be written inline in an
// initializer list.
template <typename Change>
Member With(Member m, Change change) {
  change(m);
  return m;
}

// Compressible but not trivial: long enough for deflate's effort level to change the output.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run.
    x = x * 1103515245 + 12345;
    // About one byte in seven is noise, the rest repeats a six-letter pattern. For i = 0, x is
    // 3554416254 and x >> 16 is 54236 = 7 * 7748, so the top byte, 211, is taken.
    out[i] = static_cast<uint8_t>((x >> 16) % 7 == 0 ? x >> 24 : "abcabd"[i % 6]);
  }
  return out;
}

// Raw deflate with the payloads' parameters, computed here to pin the writer's choice.
std::vector<uint8_t> DeflateBest(const std::vector<uint8_t>& data) {
  z_stream s{};
  // Negative window bits ask zlib for raw deflate without its header and checksum, which is how
  // ZIP members hold it.
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is taken after deflateInit2 so that it fits these parameters; with that much room a
  // single Z_FINISH call reaches the end of the stream.
  std::vector<uint8_t> out(deflateBound(&s, static_cast<uLong>(data.size())));
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(ZipWriterTest, DefaultMembersHaveThePayloadShape) {
  Member config = Make("sgsm4.cfg", Bytes("RenderWidth 1920\r\n"));
  config.text = true;
  config.dos_date = zipwriter::DosDate(2017, 10, 11);
  config.dos_time = zipwriter::DosTime(20, 38, 4);
  const std::vector<Member> members = {Make("nhl2009.exe", Sample(100000)), config,
                                       Make("empty.bin")};
  const std::vector<uint8_t> bytes = zipwriter::WriteZip(members);
  EXPECT_EQ(zipwriter::WriteZip(members), bytes) << "same input, same bytes";

  const auto archive = ParseZip(bytes);
  EXPECT_EQ(archive.disk, 0);
  EXPECT_EQ(archive.directory_disk, 0);
  EXPECT_EQ(archive.entries_on_disk, 3);
  EXPECT_EQ(archive.entries_total, 3);
  EXPECT_EQ(archive.comment_length, 0);
  EXPECT_EQ(archive.directory_offset, archive.data_end) << "directory follows the last member";
  // 22 is the size of an end record without a comment, so no byte may follow it.
  EXPECT_EQ(archive.directory_offset + archive.directory_size + 22, bytes.size());
  ASSERT_EQ(archive.entries.size(), 3u);

  uint32_t next_offset = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    const auto& c = archive.entries[i].central;
    const auto& l = archive.entries[i].local;
    EXPECT_EQ(c.name, members[i].name);
    EXPECT_EQ(c.offset, next_offset) << "members lie back to back in order";
    // 30 is the fixed part of a local header. The first member has an 11-character name, so the
    // second must start at 41 plus its compressed size. This holds only because there are no extra
    // fields or data descriptors.
    next_offset = c.offset + 30 + static_cast<uint32_t>(c.name.size()) + c.compressed_size;
    EXPECT_EQ(c.method, 8);
    // Bit 11 marks the name as UTF-8.
    EXPECT_EQ(c.flags, 0x0800);
    EXPECT_EQ(c.made_by, 22);
    EXPECT_EQ(c.needed, 20);
    EXPECT_EQ(c.external, 0x20u);
    EXPECT_EQ(c.internal, members[i].text ? 1 : 0);
    EXPECT_EQ(c.extra_length + c.comment_length + c.disk_start, 0);
    EXPECT_EQ(c.date, members[i].dos_date);
    EXPECT_EQ(c.time, members[i].dos_time);
    EXPECT_EQ(archive.entries[i].data, members[i].data);
    EXPECT_EQ(c.uncompressed_size, members[i].data.size());
    EXPECT_EQ(c.crc, zipwriter_test::Crc32(members[i].data));
    // Applies to the empty member too: it is still deflated, and its stored form is a short empty
    // stream, not zero bytes.
    EXPECT_EQ(archive.entries[i].stored, DeflateBest(members[i].data));
    // The local header repeats the directory's fields.
    EXPECT_EQ(l.name, c.name);
    EXPECT_EQ(std::tie(l.needed, l.flags, l.method, l.time, l.date),
              std::tie(c.needed, c.flags, c.method, c.time, c.date));
    EXPECT_EQ(l.extra_length, 0);
    EXPECT_EQ(std::tie(l.crc, l.compressed_size, l.uncompressed_size),
              std::tie(c.crc, c.compressed_size, c.uncompressed_size));
  }
  // The default timestamp is 1996-09-01 00:00:00.
  EXPECT_EQ(archive.entries[0].central.date, (16 << 9) | (9 << 5) | 1);
}

TEST(ZipWriterTest, KnobsBuildOtherArchives) {
  const std::vector<uint8_t> data = Bytes("stored text, not deflated");
  const std::vector<Member> members = {
      With(Make("stored.txt", data), [](Member& m) { m.method = 0; }),
      With(Make("bzip2.bin", data), [](Member& m) { m.method = 12; }),  // written as given
      With(Make("secret.bin", data), [](Member& m) { m.flags = 0x0801; }),
      With(Make("unix/"),
           [](Member& m) {
             m.method = 0;
             // The high byte 3 stands for Unix and the low byte 30 for ZIP specification 3.0.
             m.version_made_by = 0x031E;
             m.version_needed = 10;
             // The upper half, 0x41ED, is the Unix mode 040755 of a folder; the low 0x10 is the
             // DOS folder attribute.
             m.external_attributes = 0x41ED0010;
           }),
      With(Make("bad-crc.bin", data), [](Member& m) { m.crc_override = 0xDEADBEEF; }),
  };
  const auto archive = ParseZip(zipwriter::WriteZip(members));
  // Has to stop the test on a mismatch, since the entries are indexed below.
  ASSERT_EQ(archive.entries.size(), members.size());
  const auto& e = archive.entries;

  EXPECT_EQ(e[0].central.method, 0);
  EXPECT_EQ(e[0].stored, data);
  EXPECT_EQ(e[0].central.compressed_size, data.size());
  EXPECT_EQ(e[0].central.crc, zipwriter_test::Crc32(data));

  EXPECT_EQ(e[1].central.method, 12);
  EXPECT_EQ(e[1].local.method, 12);
  EXPECT_EQ(e[1].stored, data);

  EXPECT_EQ(e[2].central.flags, 0x0801);
  EXPECT_EQ(e[2].local.flags, 0x0801);

  EXPECT_EQ(e[3].central.made_by, 0x031E);
  EXPECT_EQ(e[3].central.needed, 10);
  EXPECT_EQ(e[3].local.needed, 10);
  EXPECT_EQ(e[3].central.external, 0x41ED0010u);
  EXPECT_EQ(e[3].central.uncompressed_size, 0u);

  EXPECT_EQ(e[4].central.crc, 0xDEADBEEFu);
  EXPECT_EQ(e[4].local.crc, 0xDEADBEEFu);
  EXPECT_EQ(e[4].data, data) << "only the recorded CRC-32 is wrong";
}

TEST(ZipWriterTest, EmptyArchiveIsJustTheEndRecord) {
  const auto bytes = zipwriter::WriteZip({});
  ASSERT_EQ(bytes.size(), 22u);
  const auto archive = ParseZip(bytes);
  EXPECT_EQ(archive.entries_total, 0);
  EXPECT_EQ(archive.directory_offset, 0u);
  EXPECT_EQ(archive.directory_size, 0u);
}

TEST(ZipWriterTest, RefusesWhatOnlyZip64CouldHold) {
  // Name length and entry count are 16-bit fields with a maximum of 65535; the second line goes
  // over by exactly one.
  EXPECT_THROW(zipwriter::WriteZip({Make(std::string(70000, 'a'))}), std::length_error);
  EXPECT_THROW(zipwriter::WriteZip(std::vector<Member>(65536, Make("a"))), std::length_error);
}

TEST(ZipWriterTest, DosFieldsPackCalendarValues) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  };
  // The date is (year - 1980) << 9 | month << 5 | day, the time hour << 11 | minute << 5 | second
  // / 2. For 7:42:37 that is 0x3800 + 0x0540 + 18 = 0x3D52. The rows for 1980 and 2107 are the two
  // ends of the seven-bit year.
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {2017, 10, 11, 20, 37, 54, 0x4B4B, 0xA4BB},
      {2107, 12, 31, 23, 59, 58, 0xFF9F, 0xBF7D},
      {2026, 10, 21, 7, 42, 37, 0x5D55, 0x3D52},  // odd seconds round down
      {2009, 0, 0, 0, 0, 0, 0x3A00, 0x0000},      // impossible dates stay as given, for tests
      {2009, 4, 31, 0, 0, 0, 0x3A9F, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                    << ":" << c.minute << ":" << c.second);
    EXPECT_EQ(zipwriter::DosDate(c.year, c.month, c.day), c.date);
    EXPECT_EQ(zipwriter::DosTime(c.hour, c.minute, c.second), c.time);
  }
}

}  // namespace
