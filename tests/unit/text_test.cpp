#include <gtest/gtest.h>

#include <string>

#include "platform/long_path.h"
#include "base/text.h"

namespace {

using platform::ExtendedLengthPath;
using base::IsValidUtf8;
using base::Utf16ToUtf8;
using base::Utf8ToUtf16;

struct RoundTripCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Text, WellFormedTextRoundTripsLosslessly) {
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
  const RoundTripCase cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xC3", u"a\uFFFD"},
      {"truncated 4-byte then ascii",
       "\xF0\x9F\x8F"
       "x",
       u"\uFFFDx"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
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

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD83C)), "a" + fffd);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDF92)) + u"b"), fffd + "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD83C), u'x', char16_t(0xD83C), char16_t(0xDFD2)}),
            fffd + "x\xF0\x9F\x8F\x92");
}

struct LongPathCase {
  const char* name;
  std::string path;
  std::string expected;
};

TEST(ExtendedLengthPath, OnlyLongAbsolutePathsGetTheExtendedForm) {
  const std::string a100(100, 'a'), b100(100, 'b'), c100(100, 'c');
  const std::string long_tail = a100 + "\\" + b100 + "\\" + c100;  // 302 bytes
  // 130 two-byte characters: 130 characters but 260 bytes, plus "C:\" = 263 bytes.
  std::string wide_name;
  for (int i = 0; i < 130; ++i) wide_name += "\xC3\xA1";
  const LongPathCase cases[] = {
      {"short drive path", "C:\\Games\\NHL 09", "C:\\Games\\NHL 09"},
      {"exactly 260 bytes", "C:\\" + std::string(257, 'x'), "C:\\" + std::string(257, 'x')},
      {"261 bytes", "C:\\" + std::string(258, 'x'), "\\\\?\\C:\\" + std::string(258, 'x')},
      {"bytes count, not characters", "C:\\" + wide_name, "\\\\?\\C:\\" + wide_name},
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
