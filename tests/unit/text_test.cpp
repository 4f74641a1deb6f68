/*
 * Checks the text helpers: conversion between UTF-16 and UTF-8, decimal formatting, the extended
 * form of long Windows paths, and the joining and cutting of folder names. The conversion tests go
 * from well-formed text through broken bytes to lone surrogates, then let random strings make the
 * trip there and back. They turn on one distinction: IsValidUtf8 refuses the surrogate forms that
 * IsValidWtf8 and both converters accept. The tables run in loops that trace each case, so a
 * failure points to its row, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "platform/long_path.h"
#include "base/folder_text.h"
#include "base/text.h"

namespace {

using base::IsValidUtf8;
using base::IsValidWtf8;
using base::Utf16ToUtf8;
using base::Utf8ToUtf16;
using platform::ExtendedLengthPath;

// One row of the conversion tables. For ill-formed input the two strings are not each other's
// inverse: utf16 is what utf8 decodes to, and the bad bytes cannot be won back from U+FFFD.
struct RoundTripCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Text, WellFormedTextRoundTripsLosslessly) {
  // The explicit lengths keep the embedded NUL case at three units; made from plain literals, both
  // strings would stop at "a".
  const RoundTripCase cases[] = {
      {"empty", "", u""},
      {"ascii", "C:\\Games\\NHL 09", u"C:\\Games\\NHL 09"},
      {"czech", "Hokejová liga \xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", u"Hokejová liga Žluťoučký"},
      {"cjk", "\xE3\x83\x9B\xE3\x83\x83\xE3\x82\xB1\xE3\x83\xBC", u"\u30DB\u30C3\u30B1\u30FC"},
      {"surrogate pair", "\xF0\x9F\x8F\x92", u"\U0001F3D2"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsValidUtf8(c.utf8));
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

// Each maximal ill-formed piece becomes one U+FFFD and the characters around it survive.
TEST(Text, IllFormedUtf8BecomesReplacementCharacters) {
  // A piece is as long as it could still begin a valid character. F0 9F 8F is a good start that
  // breaks off, so it yields one U+FFFD; C0 can never start a character and AF cannot stand alone,
  // so C0 AF yields two. The literal with FF is split before "a" because the hex escape would take
  // the letter as another digit.
  const RoundTripCase cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xC3", u"a\uFFFD"},
      {"truncated 4-byte then ascii",
       "\xF0\x9F\x8F"
       "x",
       u"\uFFFDx"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead",
       "\xFF"
       "a",
       u"\uFFFDa"},
      {"lead then lead", "\xC3\xC3\xA1", u"\uFFFD\u00E1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsValidUtf8(c.utf8));
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

// Windows names and registry strings may hold unpaired surrogates: they travel as WTF-8
// (the three-byte form of the code unit) and come back as the same unit.
TEST(Text, LoneSurrogatesRoundTripAsWtf8) {
  // ED A0 BC carries the bits 1101, 100000 and 111100, which join to D83C; ED BE 92 gives DF92 the
  // same way.
  const std::string high = "\xED\xA0\xBC";  // D83C
  const std::string low = "\xED\xBE\x92";   // DF92
  // A high unit directly before a low one is a pair and takes the four-byte form, so the lone
  // units here stand apart or in the order low, high. The third row ends in a real pair, D83C
  // DFD2, which must still become F0 9F 8F 92.
  const RoundTripCase cases[] = {
      {"high at the end", "a" + high, std::u16string(u"a") + char16_t(0xD83C)},
      {"low at the start", low + "b", std::u16string(1, char16_t(0xDF92)) + u"b"},
      {"high before a character, then a pair", high + "x\xF0\x9F\x8F\x92",
       std::u16string{char16_t(0xD83C), u'x', char16_t(0xD83C), char16_t(0xDFD2)}},
      {"low then high (not a pair)", low + high,
       std::u16string{char16_t(0xDF92), char16_t(0xD83C)}},
      {"extremes, low before high", "\xED\xBF\xBF\xED\xA0\x80" + std::string("z"),
       std::u16string{char16_t(0xDFFF), char16_t(0xD800), u'z'}},
      {"in a folder name", "C:\\Hry\\" + high + "liga",
       std::u16string(u"C:\\Hry\\") + char16_t(0xD83C) + u"liga"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_TRUE(IsValidWtf8(c.utf8));
    EXPECT_FALSE(IsValidUtf8(c.utf8)) << "a surrogate form is never UTF-8";
  }
  // A pair written as two surrogate forms is not WTF-8 (the pair has its own form).
  EXPECT_FALSE(IsValidWtf8("\xED\xA0\xBC\xED\xBF\x92"));
  EXPECT_FALSE(IsValidWtf8("\xC0\xAF"));
}

// Every UTF-16 string survives UTF-16 -> WTF-8 -> UTF-16, whatever its units: random strings
// drawn mostly from the surrogate range and the encodings' boundaries.
TEST(Text, EveryUtf16StringRoundTrips) {
  // These lie on both sides of the changes in encoded length (007F/0080 and 07FF/0800) and at the
  // ends of the surrogate ranges, so the strings hold real pairs as well as lone halves.
  const char16_t interesting[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                                  0xDB7F, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF};
  // The fixed seed gives the same strings on each run, so a reported round can be replayed.
  std::mt19937 random(20090912);
  for (int round = 0; round < 20000; ++round) {
    std::u16string text(random() % 9, u'\0');
    for (char16_t& unit : text) {
      unit = random() % 2 ? interesting[random() % std::size(interesting)]
                          : static_cast<char16_t>(random());
    }
    const std::string wtf8 = Utf16ToUtf8(text);
    ASSERT_TRUE(IsValidWtf8(wtf8));
    ASSERT_EQ(Utf8ToUtf16(wtf8), text) << "round " << round;
  }
}

// Decimal text is std::to_string's, for every integer type the program formats: each type's
// limits, the digit-count boundaries, and random values of every magnitude.
template <typename T>
void ExpectDecimalTextOf(T number) {
  // The unary plus widens uint8_t to int, so a failure prints 255 and not a character. A failed
  // ASSERT leaves only this helper; the calling loop goes on with its next number.
  ASSERT_EQ(base::DecimalText(number), std::to_string(number)) << +number;
}

TEST(Text, DecimalTextIsStdToStrings) {
  for (int64_t number : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{9},
                         int64_t{10}, int64_t{-10}, INT64_MAX}) {
    ExpectDecimalTextOf(number);
  }
  for (int number : {INT_MIN, -1, 0, 7, 99, 100, INT_MAX}) ExpectDecimalTextOf(number);
  for (uint64_t number : {uint64_t{0}, uint64_t{9999999999}, uint64_t{10000000000}, UINT64_MAX}) {
    ExpectDecimalTextOf(number);
  }
  // unsigned long is a type of its own, 32 bits wide on Windows and often 64 elsewhere; 4294967295
  // fits both.
  for (unsigned long number : {0ul, 4294967295ul}) ExpectDecimalTextOf(number);
  ExpectDecimalTextOf(uint8_t{255});
  std::mt19937_64 random(1254);
  for (int round = 0; round < 2000; ++round) {
    // Shifting by 0 to 63 places spreads the values over the digit counts; unshifted 64-bit
    // numbers would nearly all have 19 or 20 digits.
    const uint64_t bits = random() >> (random() % 64);
    ExpectDecimalTextOf(bits);
    ExpectDecimalTextOf(static_cast<int64_t>(bits) * (round % 2 ? -1 : 1));
    ExpectDecimalTextOf(static_cast<int>(bits));
  }
}
struct LongPathCase {
  const char* name;
  std::string path;
  std::string expected;
};

TEST(ExtendedLengthPath, OnlyLongAbsolutePathsGetTheExtendedForm) {
  const std::string a100(100, 'a'), b100(100, 'b'), c100(100, 'c');
  const std::string long_tail = a100 + "\\" + b100 + "\\" + c100;  // 302 bytes
  // "C:\" and `n` - 3 more units: a path of exactly `n` UTF-16 units.
  const auto units = [](size_t n) { return "C:\\" + std::string(n - 3, 'x'); };
  // Windows takes what follows this prefix as it stands, which is why slashes and dot segments
  // have to be settled before it is added.
  const auto extended = [](const std::string& path) { return "\\\\?\\" + path; };
  // Two-byte characters: 160 of them are 320 bytes but 160 units.
  std::string accented;
  for (int i = 0; i < 160; ++i) accented += "\xC3\xA1";
  // A character outside the BMP is two units (and four bytes).
  const auto pucks = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xF0\x9F\x8F\x92";
    return s;
  };
  // A lone surrogate (three bytes of WTF-8) is one unit.
  std::string lone;
  // 245 lone units and the three of the drive root make 248, the first length to be extended. The
  // row with 247 units drops one by taking 3 * 244 bytes.
  for (int i = 0; i < 245; ++i) lone += "\xED\xA0\xBC";
  // The limit is 247 units for files and folders alike, since the function is given only a path. A
  // share takes the UNC form in place of its two leading backslashes. Paths without a drive or
  // share stay as they are at any length, because the extended form has no current folder or drive
  // to resolve them against.
  const LongPathCase cases[] = {
      {"short drive path", "C:\\Games\\NHL 09", "C:\\Games\\NHL 09"},
      // CreateDirectoryW makes folders of up to 247 units; a file may have 259.
      {"247 units: every classic call takes it", units(247), units(247)},
      {"248 units: too long for a new folder", units(248), extended(units(248))},
      {"259 units", units(259), extended(units(259))},
      {"260 units: too long for a file", units(260), extended(units(260))},
      {"261 units", units(261), extended(units(261))},
      {"units count, not bytes", "C:\\" + accented, "C:\\" + accented},
      {"a pair counts two units: 247", "C:\\" + pucks(122), "C:\\" + pucks(122)},
      {"a pair counts two units: 249", "C:\\" + pucks(123), extended("C:\\" + pucks(123))},
      {"lone surrogates count one unit each", "C:\\" + lone.substr(0, 3 * 244),
       "C:\\" + lone.substr(0, 3 * 244)},
      {"lone surrogates: 248 units", "C:\\" + lone, extended("C:\\" + lone)},
      {"drive path", "D:\\" + long_tail, "\\\\?\\D:\\" + long_tail},
      {"slashes and doubled separators", "D:/" + a100 + "//" + b100 + "\\/" + c100,
       "\\\\?\\D:\\" + long_tail},
      {"trailing separator kept", "D:\\" + long_tail + "\\", "\\\\?\\D:\\" + long_tail + "\\"},
      {"dot segments resolve", "D:\\" + a100 + "\\.\\x\\..\\" + b100 + "\\" + c100,
       "\\\\?\\D:\\" + long_tail},
      {"dot-dot stops at the drive", "D:\\..\\..\\" + long_tail, "\\\\?\\D:\\" + long_tail},
      {"network path", "\\\\server\\share\\" + long_tail,
       "\\\\?\\UNC\\server\\share\\" + long_tail},
      {"network path with slashes", "//server/share//" + long_tail,
       "\\\\?\\UNC\\server\\share\\" + long_tail},
      {"dot-dot stops at the share", "\\\\server\\share\\..\\" + long_tail,
       "\\\\?\\UNC\\server\\share\\" + long_tail},
      {"already extended", "\\\\?\\D:\\" + long_tail, "\\\\?\\D:\\" + long_tail},
      {"relative", long_tail + "/x", long_tail + "/x"},
      {"relative to the current drive", "\\" + long_tail, "\\" + long_tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtendedLengthPath(c.path), c.expected);
  }
}

}  // namespace

namespace {

struct FolderTextCase {
  const char* text;
  const char* with_separator;
  const char* without_trailing;
  const char* parent;
};

TEST(FolderText, OneRuleForSeparatorsAndParents) {
  // WithSeparator accepts either slash at the end and appends a backslash only when there is none.
  // WithoutTrailingSeparators strips them all, while ParentOf cuts at the last separator alone, so
  // a folder with two trailing backslashes has a parent that still ends in one.
  const FolderTextCase cases[] = {
      {"C:\\Games\\NHL 09", "C:\\Games\\NHL 09\\", "C:\\Games\\NHL 09", "C:\\Games"},
      {"C:\\Games\\NHL 09\\", "C:\\Games\\NHL 09\\", "C:\\Games\\NHL 09", "C:\\Games\\NHL 09"},
      {"C:\\Games\\NHL 09/", "C:\\Games\\NHL 09/", "C:\\Games\\NHL 09", "C:\\Games\\NHL 09"},
      {"C:\\x\\\\", "C:\\x\\\\", "C:\\x", "C:\\x\\"},
      {"D:/Hry/Hokejová liga", "D:/Hry/Hokejová liga\\", "D:/Hry/Hokejová liga", "D:/Hry"},
      {"", "\\", "", ""},
      {"\\", "\\", "", ""},
      {"fmisc.viv", "fmisc.viv\\", "fmisc.viv", ""},
      {"preload\\fmisc.viv", "preload\\fmisc.viv\\", "preload\\fmisc.viv", "preload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::WithSeparator(c.text), c.with_separator);
    EXPECT_EQ(base::WithoutTrailingSeparators(c.text), c.without_trailing);
    EXPECT_EQ(base::ParentOf(c.text), c.parent);
  }
  // A folder ending in "/" and one ending in "\" give the same names below them.
  EXPECT_EQ(base::ParentOf(base::WithSeparator("C:\\x/") + "a.txt"), "C:\\x");
  EXPECT_EQ(base::ParentOf(base::WithSeparator("C:\\x\\") + "a.txt"), "C:\\x");
  EXPECT_EQ(base::ParentOf(std::wstring_view(L"C:\\a\\b.exe")), L"C:\\a");
}

}  // namespace
