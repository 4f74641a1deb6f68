// ASCII letter case. Windows compares names, registry keys and access keys without regard
// to ASCII case; nothing here touches bytes outside ASCII, so UTF-8 text passes unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The digits of numbers as this program writes them: decimal, and lower-case hexadecimal.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of `c` as a digit of `base` (10, or 16 with lower-case letters only); `base`
// itself when `c` is no such digit.
constexpr unsigned DigitValue(char c, unsigned base) {
  const unsigned value = IsAsciiDigit(c)                      ? unsigned(c - '0')
                         : base == 16 && c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                              : base;
  return value < base ? value : base;
}

// `value` as `digits` lower-case hexadecimal digits, leading zeros included.
inline std::string HexDigits(uint64_t value, int digits) {
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<size_t>(i)] = kHexDigits[value & 0xF];
  return text;
}

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace base
