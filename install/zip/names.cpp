#include "install/zip/names.h"

#include <array>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/path_chars.h"
#include "base/text.h"
#include "install/zip/format.h"

namespace install::zip {
namespace {

// Code page 437, the character set of names stored without the UTF-8 flag: bytes 0x80-0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Windows trims trailing dots and blanks from a path component. The number of dots in a
// component made only of dots and blanks, or nullopt for any other component.
std::optional<size_t> DotsOfATrimmedComponent(std::string_view component) {
  size_t dots = 0;
  for (char c : component) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return std::nullopt;
    }
  }
  return dots;
}

// ".. " and "..." may resolve like "..": two or more dots count as a step out.
bool IsParentStep(std::string_view component) {
  return DotsOfATrimmedComponent(component).value_or(0) >= 2;
}

// "", ".", " " and ". " all name the folder they stand in.
bool IsSameFolderStep(std::string_view component) {
  const std::optional<size_t> dots = DotsOfATrimmedComponent(component);
  return dots && *dots <= 1;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices in every folder, with or without an
// extension, so "C:\Games\NHL 09\nul.txt" is no file in the folder. Windows counts the
// superscript digits 1, 2 and 3 (U+00B9, U+00B2, U+00B3) as port numbers too.
bool IsDeviceName(std::string_view component) {
  std::string base;
  for (char c : component) {
    if (c == '.' || c == ':') break;
    base += base::AsciiUpper(c);
  }
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  std::string_view number = std::string_view(base).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

// A stored name as UTF-8. With the UTF-8 flag the bytes are taken as they are. Without it,
// APPNOTE says code page 437, but many tools store UTF-8 without setting the flag; bytes that
// form valid UTF-8 are therefore kept, and only the others are read as code page 437.
std::string DecodeName(std::string raw, uint16_t flags) {
  if ((flags & kFlagUtf8Name) != 0 || base::IsValidUtf8(raw)) return raw;
  std::u16string wide;
  wide.reserve(raw.size());
  for (char c : raw) {
    auto byte = static_cast<uint8_t>(c);
    wide += byte < 0x80 ? char16_t{byte} : kCp437High[byte - 0x80];
  }
  return base::Utf16ToUtf8(wide);
}

std::string DisplayName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    if (c == '\\') {
      shown += '/';
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

bool NameIsTargetItself(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !base::IsPathSeparator(name[end])) ++end;
    if (!IsSameFolderStep(std::string_view(name.data() + start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

bool NameLeadsOutside(const std::string& name) {
  if (name.find('\0') != std::string::npos) return true;
  if (!name.empty() && base::IsPathSeparator(name.front())) return true;
  if (name.size() >= 2 && base::IsDriveLetter(name[0]) && name[1] == ':') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !base::IsPathSeparator(name[end])) ++end;
    std::string_view component(name.data() + start, end - start);
    if (IsParentStep(component) || IsDeviceName(component)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace install::zip
