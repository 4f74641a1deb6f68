// The sample payloads that the build generates, and `mkpayload pack`, checked byte by byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "support/table_cases.h"
#include "support/tools_process.h"
#include "support/zipwriter_parse.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

using table_cases::PrintTo;

namespace fs = std::filesystem;
using tools_test::ReadBytes;
using tools_test::RunTool;
using tools_test::TempFolder;
using tools_test::Tool;
using zipwriter_test::Archive;
using zipwriter_test::ParseZip;

// Plain calendar fields with no time zone. The seconds in the table below are even because a DOS
// timestamp counts seconds in steps of two.
struct Stamp {
  int year, month, day, hour, minute, second;
};

// One row per member, in archive order. The test walks this table and the archive's entries with
// the same index, so moving a row changes which entry it is compared with.
struct ExpectedMember {
  const char* name;
  // Uncompressed size in bytes. Zero marks the member whose size depends on the variant, and the
  // test then takes Variant::fmisc_size instead.
  uint32_t size;
  // The test picks in_4k for the variant named "4K" and in_1080 for any other name. Members that
  // are identical in both payloads carry the same stamp twice.
  Stamp in_1080, in_4k;
  // Expected value of the "text" bit in the member's internal attributes, bit 0 in the ZIP
  // directory.
  bool text;
};

// Names, order, sizes and timestamps of the real payloads.
constexpr ExpectedMember kMembers[] = {
    {"fmisc.viv", 0, {2017, 10, 11, 20, 37, 54}, {2017, 10, 11, 22, 56, 26}, false},
    {"nhl2009.exe", 35'788'048, {2017, 10, 11, 20, 28, 42}, {2017, 10, 11, 22, 56, 52}, false},
    {"NHL 09.reg", 814, {2017, 10, 10, 20, 58, 30}, {2017, 10, 10, 20, 58, 30}, false},
    {"sgsm4.cfg", 150, {2017, 10, 11, 20, 38, 4}, {2017, 10, 11, 22, 55, 54}, true},
    {"genbhnhl.exe", 40'960, {2026, 10, 4, 8, 57, 18}, {2026, 10, 4, 8, 57, 18}, false},
    {"gfxpak.exe", 339'968, {2026, 9, 18, 14, 42, 42}, {2026, 9, 18, 14, 42, 42}, false},
    {"IMPBIG.EXE", 77'824, {2026, 10, 4, 8, 57, 18}, {2026, 10, 4, 8, 57, 18}, false},
    {"BHimport26.bat", 3'337, {2026, 10, 21, 7, 42, 36}, {2026, 10, 21, 7, 42, 36}, true},
};

// The name does three jobs: it is the payload's file name without ".zip", it selects the timestamp
// column, and it forms the test's name.
struct Variant {
  const char* name;
  // Compared with a tolerance of 10 percent, since compressed sizes may vary. For 9'391'211 that
  // accepts 8'452'090 to 10'330'332 bytes. Uncompressed sizes are compared exactly.
  uint32_t real_archive_size;
  uint32_t fmisc_size;
  const char* render_size;  // as sgsm4.cfg states it
};

constexpr Variant kVariants[] = {
    {"1080", 9'391'211, 517'585, "RenderWidth 1920\r\nRenderHeight 1080\r\n"},
    {"4K", 9'014'705, 57'309, "RenderWidth 3840\r\nRenderHeight 2160\r\n"},
};

// INSTALACE_BINARY_DIR is a macro that the build must define as a string literal. The payloads
// have to be generated there before these tests run.
fs::path PayloadPath(const std::string& name) {
  return fs::path(INSTALACE_BINARY_DIR) / "payloads" / (name + ".zip");
}

// Each payload parsed once for the whole suite: they are 9 MB each.
const std::vector<uint8_t>& PayloadBytes(const std::string& name) {
  // References handed out stay valid while other payloads are added, because inserting into a
  // std::map does not move its existing elements.
  static std::map<std::string, std::vector<uint8_t>> cache;
  // The lookup creates an empty entry for a new name. Emptiness means "not read yet", so a payload
  // that yielded no bytes is read again on the next call.
  auto& bytes = cache[name];
  if (bytes.empty()) bytes = ReadBytes(PayloadPath(name));
  return bytes;
}

const Archive& Payload(const std::string& name) {
  static std::map<std::string, Archive> cache;
  // The right-hand side is evaluated before the entry is created, so a ParseZip that throws leaves
  // no half-made entry behind for later tests to pick up.
  if (!cache.contains(name)) cache[name] = ParseZip(PayloadBytes(name));
  return cache.at(name);
}

// Copies the bytes unchanged into a string. Nothing is decoded, and zero bytes and line ends are
// kept.
std::string Text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

class SamplePayloadTest : public testing::TestWithParam<Variant> {};

// Checks the archive from the outside in: end record, total size, then each member's central
// header, its local header and its unpacked data.
TEST_P(SamplePayloadTest, HasTheRealPayloadsShape) {
  const Variant& variant = GetParam();
  const auto& bytes = PayloadBytes(variant.name);
  // Must come before Payload(), which parses these bytes: a payload that was not built is then
  // reported by its path and not as a parsing problem.
  ASSERT_FALSE(bytes.empty()) << "missing " << PayloadPath(variant.name)
                              << " (built by the target sample_payloads)";
  const Archive& archive = Payload(variant.name);

  EXPECT_EQ(archive.disk, 0);
  EXPECT_EQ(archive.directory_disk, 0);
  EXPECT_EQ(archive.entries_on_disk, 8);
  EXPECT_EQ(archive.entries_total, 8);
  EXPECT_EQ(archive.comment_length, 0);
  // The central directory starts right where the last member's data ends, with no gap or extra
  // record between them.
  EXPECT_EQ(archive.directory_offset, archive.data_end);
  // An end record without a comment is exactly 22 bytes long, so offset, directory size and 22 add
  // up to the file size if nothing follows it.
  EXPECT_EQ(archive.directory_offset + archive.directory_size + 22, bytes.size())
      << "the end record is the last 22 bytes";
  EXPECT_NEAR(static_cast<double>(bytes.size()), variant.real_archive_size,
              variant.real_archive_size * 0.10);

  // Fatal on purpose, as the loop below indexes the entries by the table's length.
  ASSERT_EQ(archive.entries.size(), std::size(kMembers));
  for (size_t i = 0; i < std::size(kMembers); ++i) {
    const ExpectedMember& want = kMembers[i];
    const auto& entry = archive.entries[i];
    const auto& c = entry.central;
    SCOPED_TRACE(want.name);
    EXPECT_EQ(c.name, want.name);
    EXPECT_EQ(c.uncompressed_size, want.size == 0 ? variant.fmisc_size : want.size);
    // The name is a const char*, so it is wrapped in a std::string to compare the characters and
    // not the pointers.
    const Stamp& t = std::string(variant.name) == "4K" ? want.in_4k : want.in_1080;
    EXPECT_EQ(c.date, zipwriter::DosDate(t.year, t.month, t.day));
    EXPECT_EQ(c.time, zipwriter::DosTime(t.hour, t.minute, t.second));
    // Method 8 is deflate. Flag 0x0800 below declares UTF-8 names, and external attribute 0x20 is
    // the DOS "archive" bit of an ordinary file.
    EXPECT_EQ(c.method, 8);
    EXPECT_EQ(c.flags, 0x0800);
    EXPECT_EQ(c.made_by, 22);
    EXPECT_EQ(c.needed, 20);
    EXPECT_EQ(c.external, 0x20u);
    EXPECT_EQ(c.internal, want.text ? 1 : 0);
    // These are unsigned 16-bit fields in a ZIP header, so the sum is zero exactly when each of
    // the three is zero.
    EXPECT_EQ(c.extra_length + c.comment_length + c.disk_start, 0);
    // The local header in front of the data repeats the central one. Readers may rely on either,
    // so the two must agree.
    EXPECT_EQ(entry.local.name, c.name);
    EXPECT_EQ(entry.local.extra_length, 0);
    EXPECT_EQ(std::tie(entry.local.flags, entry.local.method, entry.local.time, entry.local.date,
                       entry.local.needed),
              std::tie(c.flags, c.method, c.time, c.date, c.needed));
    // Flag bit 3 is clear in 0x0800, so no data descriptor follows the data, and the local header
    // itself has to hold the final checksum and sizes.
    EXPECT_EQ(std::tie(entry.local.crc, entry.local.compressed_size, entry.local.uncompressed_size),
              std::tie(c.crc, c.compressed_size, c.uncompressed_size));
    EXPECT_EQ(entry.data.size(), c.uncompressed_size);
    // Recomputed from the unpacked bytes, so the recorded checksum is tested against the content
    // and not just against its copy in the local header.
    EXPECT_EQ(c.crc, zipwriter_test::Crc32(entry.data));
  }
}

// Looks inside the configuration, registry and batch files. Entries are taken by position (3, 2
// and 7 in kMembers), which relies on the order checked in the test above.
TEST_P(SamplePayloadTest, TextMembersAreWorkingFiles) {
  const Variant& variant = GetParam();
  const auto& entries = Payload(variant.name).entries;
  ASSERT_EQ(entries.size(), 8u);

  const std::string config = Text(entries[3].data);
  EXPECT_NE(config.find(variant.render_size), std::string::npos) << config;
  // The first two settings are checked by key alone, ending in a blank, so their values may
  // change. The last two are checked with value and line end.
  for (const char* line :
       {"BackBufferFormat ", "DepthBufferFormat ", "VSync 0\r\n", "FullScreen 1\r\n"}) {
    EXPECT_NE(config.find(line), std::string::npos) << line;
  }

  // UTF-16LE with a byte-order mark, as the registry editor reads non-ASCII text correctly.
  const auto& reg = entries[2].data;
  ASSERT_GE(reg.size(), 2u);
  EXPECT_EQ(reg[0], 0xFF);
  EXPECT_EQ(reg[1], 0xFE);
  std::u16string text;
  // Joins two bytes into one code unit, low byte first: 0x57 0x00 becomes 0x0057, "W". Starting at
  // 2 skips the byte-order mark, and an odd last byte would be left out. The 814 bytes of the
  // table give 406 units.
  for (size_t i = 2; i + 1 < reg.size(); i += 2)
    text += static_cast<char16_t>(reg[i] | reg[i + 1] << 8);
  EXPECT_TRUE(text.starts_with(u"Windows Registry Editor Version 5.00\r\n"));
  // The line break in front of the bracket makes sure that the key stands at the start of its own
  // line.
  EXPECT_NE(text.find(u"\r\n[HKEY_CURRENT_USER\\Software\\EA Sports\\NHL 09]\r\n"),
            std::u16string::npos);
  EXPECT_NE(text.find(u"\"ChatName\"=\"Hokejová liga Čáslav\"\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"\"GraphicsMode\"=dword:00000002\r\n"), std::u16string::npos);

  const std::string script = Text(entries[7].data);
  // Visits each line feed and asks for a carriage return right before it. The at > 0 test keeps
  // the index valid when the script begins with a line feed.
  for (size_t at = script.find('\n'); at != std::string::npos; at = script.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && script[at - 1] == '\r') << "every line ends in CRLF";
  }
  // The loop above passes for a script without any line feed. This also demands that the last line
  // is terminated.
  EXPECT_TRUE(script.ends_with("\r\n"));
  EXPECT_NE(script.find(">\"install-marker.txt\" echo folder=!CD!"), std::string::npos);
  EXPECT_NE(script.find("echo payload=!PAYLOAD!"), std::string::npos);
  // Searched in lower case because the command interpreter ignores case: "PAUSE" or ".EXE" would
  // count just as well.
  std::string lower = script;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(lower.find("pause"), std::string::npos) << "nothing may wait for a key";
  EXPECT_EQ(lower.find(".exe"), std::string::npos) << "the stand-in programs are never run";
}

// Gives the tests names ending in P1080 and P4K.
INSTANTIATE_TEST_SUITE_P(Samples, SamplePayloadTest, testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string("P") + info.param.name; });

// The test's name counts members from one, the code from zero: indices 0, 1 and 3 are fmisc.viv,
// nhl2009.exe and sgsm4.cfg. The comparison works both ways, so a member that should differ but
// does not is an error too.
TEST(SamplePayloadsTest, VariantsDifferExactlyInMembersOneTwoAndFour) {
  const auto& hd = Payload("1080").entries;
  const auto& uhd = Payload("4K").entries;
  ASSERT_EQ(hd.size(), 8u);
  ASSERT_EQ(uhd.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(hd[i].central.name);
    const bool differs = i == 0 || i == 1 || i == 3;
    EXPECT_EQ(hd[i].data != uhd[i].data, differs);
    EXPECT_EQ(hd[i].central.crc != uhd[i].central.crc, differs);
    if (!differs) {
      // For shared members the stored bytes must match as well as the unpacked ones, so both
      // archives were compressed to the same result.
      EXPECT_EQ(hd[i].stored, uhd[i].stored);
      EXPECT_EQ(std::tie(hd[i].central.date, hd[i].central.time),
                std::tie(uhd[i].central.date, uhd[i].central.time));
    }
  }
}

// Generates the samples a second time into a scratch folder and compares them with the build's
// own. Anything that varies between runs, such as the current time in a header, would show here.
TEST(SamplePayloadsTest, EveryRunWritesTheSameBytes) {
  TempFolder scratch;
  const auto outcome = RunTool(Tool("tools/mkpayload"),
                               {"samples", (scratch.path() / "p").string()}, scratch.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  for (const std::string name : {"1080", "4K"}) {
    SCOPED_TRACE(name);
    // EXPECT_TRUE around == keeps a mismatch from printing two vectors of about 9 MB each, as
    // EXPECT_EQ would try to do.
    EXPECT_TRUE(ReadBytes(scratch.path() / "p" / (name + ".zip")) == PayloadBytes(name));
    // A finished run must leave no file under the ".part" name next to the archive.
    EXPECT_FALSE(fs::exists(scratch.path() / "p" / (name + ".zip.part")));
  }
}

// --- mkpayload pack ---------------------------------------------------------------------------

void WriteFile(const fs::path& path, const std::string& content, int64_t utc_seconds) {
  // Lets callers pass names with folder parts, such as "sub/data.bin", without creating the folder
  // first.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  // Access time and last-write time, in the order utimensat expects. Both get the same value.
  const timespec times[2] = {{utc_seconds, 0}, {utc_seconds, 0}};
  // Has to follow the write: the temporary stream is closed at the end of its statement, and a
  // later write would move the timestamp again. The fatal assertion leaves just this helper, and
  // the calling test goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// 2009-07-15 10:34:56 UTC (summer) and 2009-01-15 10:34:56 UTC (winter).
constexpr int64_t kSummerUtc = 1247654096;
// Prague is one hour ahead of UTC in January and two in July, so this moment reads 11:34:56 there
// and the summer one 12:34:56.
constexpr int64_t kWinterUtc = 1232015696;
// Environment setting for the tool's process. It makes the expected local times independent of the
// time zone of the machine running the tests.
constexpr const char* kPrague = "TZ=Europe/Prague";

// Builds a small mod folder and places the output archive beside it, not in it, so that a normal
// run does not meet its own output.
class PackTest : public testing::Test {
 protected:
  // The files are created in an order that differs from the expected archive order, and one of
  // them has a winter date while the others have a summer date.
  void SetUp() override {
    WriteFile(dir() / "readme.txt", "read me\r\n", kWinterUtc);
    WriteFile(dir() / "BHimport26.bat", "@echo off\r\n", kSummerUtc);
    WriteFile(dir() / "fmisc.viv", std::string(5000, 'v'), kSummerUtc);
    WriteFile(dir() / "Zeta.ini", "[z]\r\n", kSummerUtc);
    WriteFile(dir() / "a.cfg", "x 1\r\n", kSummerUtc);
    // The length is given because the literal begins with a zero byte. Without it the string would
    // be empty.
    WriteFile(dir() / "sub" / "data.bin", std::string("\0\1\2", 3), kSummerUtc);
    WriteFile(dir() / "sub" / "Čáslav.dat", "c", kSummerUtc);
  }
  fs::path dir() const { return scratch_.path() / "mod"; }
  fs::path out() const { return scratch_.path() / "out.zip"; }

  // Runs "pack OUT DIR" followed by the options and parses the result. The exit code is checked
  // with EXPECT, since a fatal assertion cannot be used in a function that returns a value, so
  // parsing is attempted even after an error.
  Archive Pack(std::vector<std::string> options, const fs::path& out) {
    std::vector<std::string> args = {"pack", out.string(), dir().string()};
    args.insert(args.end(), options.begin(), options.end());
    const auto outcome = RunTool(Tool("tools/mkpayload"), args, scratch_.path(), kPrague);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    return ParseZip(ReadBytes(out));
  }

  static std::vector<std::string> Names(const Archive& archive) {
    std::vector<std::string> names;
    for (const auto& e : archive.entries) names.push_back(e.central.name);
    return names;
  }

  TempFolder scratch_;
};

// The members known from the real payloads come first, in payload order. The rest follow by byte
// value: "Z" (0x5A) before "a" (0x61), and "sub/d" before "sub/Č", whose first byte in UTF-8 is
// 0xC4.
TEST_F(PackTest, DefaultsPutPayloadNamesFirstAndReadTheFiles) {
  const Archive archive = Pack({}, out());
  const std::vector<std::string> expected = {"fmisc.viv",     "BHimport26.bat", "Zeta.ini",
                                             "a.cfg",         "readme.txt",     "sub/data.bin",
                                             "sub/Čáslav.dat"};
  ASSERT_EQ(Names(archive), expected);
  for (const auto& e : archive.entries) {
    const auto& c = e.central;
    SCOPED_TRACE(c.name);
    // The name goes through std::u8string so that the path is built from it explicitly as UTF-8,
    // which matters for "sub/Čáslav.dat".
    EXPECT_EQ(Text(e.data),
              tools_test::ReadAll(dir() / fs::path(std::u8string(c.name.begin(), c.name.end()))));
    EXPECT_EQ(c.crc, zipwriter_test::Crc32(e.data));
    EXPECT_EQ(std::tie(c.method, c.flags, c.made_by, c.needed, c.external),
              std::make_tuple(uint16_t{8}, uint16_t{0x0800}, uint16_t{22}, uint16_t{20}, 0x20u));
    // Without options the text mark follows from the extension. The .viv, .bin and .dat members
    // have to come out as binary.
    const bool text = c.name.ends_with(".txt") || c.name.ends_with(".bat") ||
                      c.name.ends_with(".ini") || c.name.ends_with(".cfg");
    EXPECT_EQ(c.internal, text ? 1 : 0);
    // Last-write times as local time, each with the summer-time rule of its own date.
    const bool winter = c.name == "readme.txt";
    EXPECT_EQ(c.date, zipwriter::DosDate(2009, winter ? 1 : 7, 15));
    EXPECT_EQ(c.time, zipwriter::DosTime(winter ? 11 : 12, 34, 56));
  }
  EXPECT_EQ(archive.directory_offset + archive.directory_size + 22, ReadBytes(out()).size());
}

// Names given to --order lead, and the others keep their default order behind them. --time can be
// repeated, once per member.
TEST_F(PackTest, OptionsSetOrderTimesAndTextMembers) {
  const Archive archive =
      Pack({"--order", "readme.txt,sub/data.bin", "--time", "fmisc.viv=2017-10-11T20:37:54",
            "--text", "sub/data.bin", "--time", "sub/Čáslav.dat=2107-12-31T23:59:59"},
           out());
  const std::vector<std::string> expected = {"readme.txt",     "sub/data.bin", "fmisc.viv",
                                             "BHimport26.bat", "Zeta.ini",     "a.cfg",
                                             "sub/Čáslav.dat"};
  ASSERT_EQ(Names(archive), expected);
  // A .bin file is binary by default, so the 1 here can come only from --text.
  EXPECT_EQ(archive.entries[1].central.internal, 1);
  // Written as numbers to check the encoding itself. Date: (2017 - 1980) * 512 + 10 * 32 + 11 =
  // 19275 = 0x4B4B. Time on the next line: 20 * 2048 + 37 * 32 + 54 / 2 = 42171 = 0xA4BB.
  EXPECT_EQ(archive.entries[2].central.date, 0x4B4B);
  EXPECT_EQ(archive.entries[2].central.time, 0xA4BB);
  // 2107 is the last year that fits, as the year field has seven bits: 1980 + 127. In the time
  // below, the odd second 59 is halved to 29, so it reads back as 58.
  EXPECT_EQ(archive.entries[6].central.date, 0xFF9F);
  EXPECT_EQ(archive.entries[6].central.time, 0xBF7D);
}

// The second run finds the first run's archive lying in the folder being packed. It must leave
// that file out, or the archive would gain a member with each run.
TEST_F(PackTest, AnArchiveWrittenIntoTheFolderIsNotPackedIntoItself) {
  const fs::path inside = dir() / "payload.zip";
  const Archive first = Pack({}, inside);
  // Saved before the second run, which writes to the same path.
  const auto first_bytes = ReadBytes(inside);
  const Archive second = Pack({}, inside);
  EXPECT_EQ(Names(second), Names(first));
  EXPECT_TRUE(ReadBytes(inside) == first_bytes) << "same files, same bytes";
}

// Exit code 2 with the usage text stands for a malformed command line. Exit code 1 stands for a
// well-formed one whose values or folder cannot be used, and the message must name the cause.
TEST_F(PackTest, RefusesBadArgumentsWithoutWritingAnything) {
  struct Case {
    std::vector<std::string> args;  // after "pack OUT DIR", or whole when starting with "!"
    int exit_code;
    const char* message;  // part of stderr
  };
  const std::string o = out().string(), d = dir().string();
  // The rejected times each break a different rule: 2009 has no 29 February, 1979 lies before the
  // first DOS year 1980, months and days need two digits, and the last has no "=" and time.
  const Case cases[] = {
      {{"!pack"}, 2, "usage:"},
      {{"!samples"}, 2, "usage:"},
      {{"!unpack", o, d}, 2, "usage:"},
      {{"--bogus", "x"}, 2, "usage:"},
      {{"--order"}, 2, "usage:"},
      {{"--order", "missing.bin"}, 1, "missing.bin"},
      {{"--order", "a.cfg,,readme.txt"}, 1, "empty name"},
      {{"--order", "a.cfg,a.cfg"}, 1, "twice"},
      {{"--text", "missing.txt"}, 1, "missing.txt"},
      {{"--time", "missing.bin=2009-01-01T00:00:00"}, 1, "missing.bin"},
      {{"--time", "a.cfg=2009-02-29T00:00:00"}, 1, "--time"},
      {{"--time", "a.cfg=1979-12-31T23:59:58"}, 1, "--time"},
      {{"--time", "a.cfg=2009-1-1T00:00:00"}, 1, "--time"},
      {{"--time", "a.cfg"}, 1, "--time"},
      {{"!pack", o, (scratch_.path() / "nowhere").string()}, 1, "nowhere"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // {"!pack"} runs as plain "pack", while {"--order"} becomes "pack OUT DIR --order". The
    // emptiness test guards args[0].
    if (!args.empty() && args[0].starts_with("!")) {
      args[0].erase(0, 1);
    } else {
      args.insert(args.begin(), {"pack", o, d});
    }
    SCOPED_TRACE(testing::PrintToString(args));
    const auto outcome = RunTool(Tool("tools/mkpayload"), args, scratch_.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    // The cases share one output path, so a file left by one of them would also show up in those
    // after it.
    EXPECT_FALSE(fs::exists(out()));
  }
}

TEST_F(PackTest, FoldersThatCannotBePackedAreRefused) {
  // Holds a subfolder but no file: folders alone do not make a payload.
  fs::create_directories(scratch_.path() / "empty" / "sub");
  WriteFile(scratch_.path() / "latin1" / "ok.txt", "ok", kSummerUtc);
  // 0xC8 opens a two-byte sequence in UTF-8, but 0xE1 is no continuation byte, so the name is
  // invalid. The valid file beside it must not rescue the folder.
  WriteFile(scratch_.path() / "latin1" / "\xC8\xE1slav.txt", "not UTF-8", kSummerUtc);
  for (const auto& [folder, message] :
       {std::pair{"empty", "holds no files"}, std::pair{"latin1", "is not UTF-8"}}) {
    const auto outcome =
        RunTool(Tool("tools/mkpayload"),
                {"pack", out().string(), (scratch_.path() / folder).string()}, scratch_.path());
    EXPECT_EQ(outcome.exit_code, 1) << folder;
    EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(out()));
  }
}

// --- mkpayload check --------------------------------------------------------------------------

zipwriter::Member MemberNamed(const std::string& name) {
  zipwriter::Member member;
  member.name = name;
  // One byte is enough, as the check goes by names and not by content.
  member.data = {'x'};
  return member;
}

void WriteArchive(const fs::path& path, const std::vector<zipwriter::Member>& members) {
  const auto bytes = zipwriter::WriteZip(members);
  // The temporary stream is closed at the end of this statement, so the archive is complete on
  // disk before a tool opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Every way a payload can lack one of the three files the installer acts on, as a folder
// and as an archive read by the installer's reader; each must name what is missing.
TEST(CheckTest, APayloadNeedsTheThreeFilesAtItsRoot) {
  TempFolder scratch;
  // Makes an empty entry that can count as a folder. The high byte of made_by says how to read the
  // attributes: 0 means DOS, where 0x10 is a folder, and 3 means Unix, where the upper 16 bits
  // hold the mode (0x41ED is octal 040755, a folder). A trailing slash in the name marks a folder
  // even with attributes 0.
  const auto dir_entry = [](const std::string& name, uint16_t made_by, uint32_t attributes) {
    zipwriter::Member member = MemberNamed(name);
    member.data.clear();
    member.version_made_by = made_by;
    member.external_attributes = attributes;
    return member;
  };
  struct Case {
    const char* name;
    std::vector<zipwriter::Member> members;  // as files of a folder (no folder entries) too
    const char* missing;                     // nullptr: accepted
    // False where the members cannot be reproduced by WriteFile, which makes regular files: a
    // folder entry would turn into a file of that name, and a backslash is an ordinary character
    // in a POSIX name.
    bool folder_too = true;
  };
  const std::vector<Case> cases = {
      {"complete",
       {MemberNamed("fmisc.viv"), MemberNamed("NHL 09.reg"), MemberNamed("BHimport26.bat"),
        MemberNamed("sub/other.txt")},
       nullptr},
      {"letter case as Windows reads it",
       {MemberNamed("FMISC.VIV"), MemberNamed("nhl 09.REG"), MemberNamed("bhimport26.bat")},
       nullptr},
      {"no batch script",
       {MemberNamed("fmisc.viv"), MemberNamed("NHL 09.reg")},
       "lacks \"BHimport26.bat\" at its root"},
      {"only in a subfolder",
       {MemberNamed("fmisc.viv"), MemberNamed("mod/NHL 09.reg"), MemberNamed("mod/BHimport26.bat")},
       "lacks \"NHL 09.reg\" and \"BHimport26.bat\""},
      {"nothing",
       {MemberNamed("readme.txt")},
       "lacks \"fmisc.viv\", \"NHL 09.reg\" and \"BHimport26.bat\""},
      {"near names",
       {MemberNamed("fmisc.viv "), MemberNamed("NHL09.reg"), MemberNamed("BHimport26.bat.txt")},
       "lacks \"fmisc.viv\", \"NHL 09.reg\" and \"BHimport26.bat\""},
      // Archive only: members that the installer writes as folders, not files.
      {"folder members",
       {MemberNamed("fmisc.viv"), dir_entry("NHL 09.reg/", 22, 0),
        dir_entry("BHimport26.bat", 22, 0x10)},
       "lacks \"NHL 09.reg\" and \"BHimport26.bat\"",
       false},
      {"Unix folder member",
       {MemberNamed("fmisc.viv"), MemberNamed("NHL 09.reg"),
        dir_entry("BHimport26.bat", 0x0300 | 20, 0x41ED0000)},
       "lacks \"BHimport26.bat\"",
       false},
      {"backslash folder part",
       {MemberNamed("fmisc.viv"), MemberNamed("NHL 09.reg"), MemberNamed("x\\BHimport26.bat")},
       "lacks \"BHimport26.bat\"",
       false},
  };
  // Gives each case its own archive and folder, so that files from an earlier case cannot supply
  // what a later one lacks.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zip = scratch.path() / ("case" + std::to_string(index) + ".zip");
    const fs::path folder = scratch.path() / ("case" + std::to_string(index));
    ++index;
    WriteArchive(zip, c.members);
    std::vector<fs::path> payloads = {zip};
    if (c.folder_too) {
      for (const auto& m : c.members) WriteFile(folder / m.name, "x", kSummerUtc);
      payloads.push_back(folder);
    }
    for (const fs::path& payload : payloads) {
      const auto outcome =
          RunTool(Tool("tools/mkpayload"), {"check", payload.string()}, scratch.path());
      if (c.missing == nullptr) {
        EXPECT_EQ(outcome.exit_code, 0) << payload << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "ok: " + payload.string() + "\n");
      } else {
        EXPECT_EQ(outcome.exit_code, 1) << payload;
        // Position 0 means that the error output begins with this text. What follows it is left
        // open, but a further missing file listed earlier would break the match.
        EXPECT_EQ(outcome.err.find("mkpayload: " + payload.string() + " " + c.missing), 0u)
            << outcome.err;
        EXPECT_NE(outcome.err.find("the installer moves fmisc.viv into preload"),
                  std::string::npos);
      }
    }
  }
}

// Also shows that one call accepts several payloads, and that a path that is no payload gets a
// message of its own, unlike one that merely lacks files.
TEST(CheckTest, TheSamplesPassAndWhatIsNoPayloadIsNamed) {
  TempFolder scratch;
  const auto run = [&](const std::vector<std::string>& args) {
    return RunTool(Tool("tools/mkpayload"), args, scratch.path());
  };
  const auto samples = run({"check", PayloadPath("1080").string(), PayloadPath("4K").string()});
  EXPECT_EQ(samples.exit_code, 0) << samples.err;

  const fs::path text = scratch.path() / "notes.zip", nowhere = scratch.path() / "nowhere";
  // 63 characters, more than the 22 bytes of an end record, so the file is refused for what it
  // contains and not for being too short.
  std::ofstream(text) << "not an archive at all, though long enough to hold an end record";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {{"check", text.string()},
       1,
       "mkpayload: " + text.string() + " is neither a folder nor a ZIP archive that the " +
           "installer can read (Corrupt ZIP file " + text.string() + ".)"},
      {{"check", nowhere.string()},
       1,
       "mkpayload: " + nowhere.string() + ": no such file or folder"},
      {{"check", "/dev/null"}, 1, "mkpayload: /dev/null is neither a folder nor a ZIP archive"},
      // The first bad payload stops the check; the good one before it is reported.
      {{"check", PayloadPath("4K").string(), nowhere.string()}, 1, "no such file or folder"},
      {{"check"}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto outcome = run(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    // Here the text may stand anywhere in the error output, so a case can give just the telling
    // part of the message.
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
}

}  // namespace
