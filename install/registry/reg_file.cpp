#include "install/registry/reg_file.h"

#include <string_view>

#include "base/text.h"

namespace install {
namespace {

constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kVersion4Header = "REGEDIT4";

// Windows-1252 for 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string DecodeText(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return base::Utf16ToUtf8(wide);
  }
  std::string_view narrow(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (narrow.starts_with("\xEF\xBB\xBF")) narrow.remove_prefix(3);
  if (base::IsValidUtf8(narrow)) return std::string(narrow);
  std::u16string wide;
  for (unsigned char c : narrow) {
    wide += (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
  }
  return base::Utf16ToUtf8(wide);
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

RegFileKey ParseKeyLine(std::string_view inside) {
  RegFileKey key;
  if (!inside.empty() && inside.front() == '-') {
    key.deleted = true;
    inside.remove_prefix(1);
  }
  const size_t slash = inside.find('\\');
  key.root_name = std::string(inside.substr(0, slash));
  key.path = slash == std::string_view::npos ? "" : std::string(inside.substr(slash + 1));
  if (EqualsIgnoringAsciiCase(key.root_name, "HKEY_LOCAL_MACHINE")) {
    key.root = platform::RegistryRoot::kLocalMachine;
  } else if (EqualsIgnoringAsciiCase(key.root_name, "HKEY_CURRENT_USER")) {
    key.root = platform::RegistryRoot::kCurrentUser;
  }
  return key;
}

// A quoted value name with \\ and \" escapes; the position after the closing quote, or
// npos when the quote is never closed.
size_t ParseQuotedName(std::string_view line, std::string& name) {
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      name += line[++i];
    } else if (line[i] == '"') {
      return i + 1;
    } else {
      name += line[i];
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<RegFileKey> ParseRegFile(std::span<const uint8_t> bytes) {
  const std::string text = DecodeText(bytes);
  const std::vector<std::string_view> lines = Lines(text);
  const std::string_view header = lines.empty() ? "" : TrimBlanks(lines[0]);
  // The registry editor imports nothing from a file without its header.
  if (header != kVersion5Header && header != kVersion4Header) return {};
  std::vector<RegFileKey> keys;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = TrimBlanks(lines[i]);
    if (line.starts_with('[')) {
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;  // the registry editor skips it too
      keys.push_back(ParseKeyLine(line.substr(1, close - 1)));
      continue;
    }
    std::string name;
    size_t after = std::string_view::npos;
    if (line.starts_with('@')) {
      after = 1;
    } else if (line.starts_with('"')) {
      after = ParseQuotedName(line, name);
    }
    if (after == std::string_view::npos) continue;  // comments, blank lines
    const std::string_view rest = TrimBlanks(line.substr(after));
    if (!rest.starts_with('=')) continue;
    if (!keys.empty()) keys.back().value_names.push_back(name);
    // Hex data may go on over lines that end in a backslash.
    std::string_view data = TrimBlanks(rest.substr(1));
    if (!data.starts_with("hex")) continue;
    while (data.ends_with('\\') && i + 1 < lines.size()) data = TrimBlanks(lines[++i]);
  }
  return keys;
}

}  // namespace install
