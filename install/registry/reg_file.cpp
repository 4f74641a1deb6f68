/*
 * Parses the bytes of a registry script into its keys, each with the value names listed under it;
 * the value data is not kept. The bytes are decoded to UTF-8 and cut into lines, then one pass
 * opens a key at each bracketed line and adds value names to the latest key. The lines are views
 * into the decoded text, which must outlive them.
 */
#include "install/registry/reg_file.h"

#include <string_view>

#include "base/ascii.h"
#include "base/text.h"

namespace install {
namespace {

constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kVersion4Header = "REGEDIT4";

// The mark FF FE means UTF-16 little-endian: 41 00 becomes 0x0041, and an odd last byte is
// dropped. Otherwise UTF-8 is tried before Windows-1252, since the bytes of UTF-8 text could also
// be read as Windows-1252, with wrong letters.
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
  return base::Cp1252ToUtf8(narrow);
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

// "-HKEY_CURRENT_USER\Software\X" sets deleted and gives the root name HKEY_CURRENT_USER and the
// path "Software\X". A root other than the two below keeps its name, but key.root is not assigned.
RegFileKey ParseKeyLine(std::string_view inside) {
  RegFileKey key;
  if (!inside.empty() && inside.front() == '-') {
    key.deleted = true;
    inside.remove_prefix(1);
  }
  const size_t slash = inside.find('\\');
  key.root_name = std::string(inside.substr(0, slash));
  key.path = slash == std::string_view::npos ? "" : std::string(inside.substr(slash + 1));
  if (base::EqualsIgnoringAsciiCase(key.root_name, "HKEY_LOCAL_MACHINE")) {
    key.root = platform::RegistryRoot::kLocalMachine;
  } else if (base::EqualsIgnoringAsciiCase(key.root_name, "HKEY_CURRENT_USER")) {
    key.root = platform::RegistryRoot::kCurrentUser;
  }
  return key;
}

// A quoted value name with \\ and \" escapes; the position after the closing quote, or
// npos when the quote is never closed.
size_t ParseQuotedName(std::string_view line, std::string& name) {
  for (size_t i = 1; i < line.size(); ++i) {
    // The character after a backslash is taken as it stands, so an escaped quote does not end the
    // name.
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
      // The last bracket closes the key, so a key name may itself contain "]".
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;  // the registry editor skips it too
      keys.push_back(ParseKeyLine(line.substr(1, close - 1)));
      continue;
    }
    std::string name;
    size_t after = std::string_view::npos;
    if (line.starts_with('@')) {
      // The default value is recorded under an empty name.
      after = 1;
    } else if (line.starts_with('"')) {
      after = ParseQuotedName(line, name);
    }
    if (after == std::string_view::npos) continue;  // comments, blank lines
    const std::string_view rest = TrimBlanks(line.substr(after));
    if (!rest.starts_with('=')) continue;
    // A value line before the first key belongs to none and is dropped.
    if (!keys.empty()) keys.back().value_names.push_back(name);
    // Hex data may go on over lines that end in a backslash.
    std::string_view data = TrimBlanks(rest.substr(1));
    // The loop below advances i itself, so continuation lines are not parsed as keys or values.
    if (!data.starts_with("hex")) continue;
    while (data.ends_with('\\') && i + 1 < lines.size()) data = TrimBlanks(lines[++i]);
  }
  return keys;
}

}  // namespace install
