#include "install/uninstall_entry.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/byte_order.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/path_chars.h"
#include "base/text.h"
#include "install/game_files.h"
#include "install/identity.h"

namespace install::uninstall {
namespace {

using platform::OsServices;
using platform::RegistryRoot;

// Letter case folded to lower case where Windows' own comparison of names folds it, for the
// scripts a player's folder is likely written in. Upper and lower forms are one-to-one in
// these ranges, so folding to either side gives the same classes.
uint32_t FoldCase(uint32_t c) {
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1: À..Þ, not ×
  if (c == 0x178) return 0xFF;                               // Ÿ
  // Latin Extended-A: pairs of upper (first) and lower, on even or on odd code points.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return c | 1;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c + (c & 1);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek Α..Ϋ
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Cyrillic Ѐ..Џ
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic А..Я
  return c;
}

// "X:" + separator, the root of a drive.
bool IsDriveRoot(std::string_view folder) {
  return folder.size() == 3 && base::HasDrivePrefix(folder) && base::IsPathSeparator(folder[2]);
}

// The folder in the form the entry's id is made from (see EntryKeyFor), as UTF-8. Every
// letter that FoldCase folds is below U+0800, a two-byte sequence in UTF-8.
std::string NormalFolder(const std::string& target_folder) {
  std::string normal;
  for (size_t i = 0; i < target_folder.size(); ++i) {
    const auto c = static_cast<unsigned char>(target_folder[i]);
    if (base::IsPathSeparator(c)) {
      // A share's leading "\\" is two separators; elsewhere a run is one.
      if (normal.empty() || normal.back() != '\\' || i == 1) normal += '\\';
    } else if (c >= 0xC2 && c <= 0xDF && i + 1 < target_folder.size() &&
               (target_folder[i + 1] & 0xC0) == 0x80) {
      const uint32_t folded = FoldCase((c & 0x1Fu) << 6 | (target_folder[++i] & 0x3Fu));
      normal += static_cast<char>(0xC0 | folded >> 6);
      normal += static_cast<char>(0x80 | (folded & 0x3F));
    } else {
      normal += base::AsciiLower(static_cast<char>(c));
    }
  }
  while (normal.size() > 1 && normal.back() == '\\' && !IsDriveRoot(normal) && normal != "\\\\") {
    normal.pop_back();
  }
  return normal;
}

// The product's name as a key or file name spells it: ASCII letters and digits, and any
// character beyond ASCII, kept; every other run of characters one "-".
std::string NamePart() {
  std::string name;
  bool gap = false;
  for (const char c : CurrentIdentity(ProductText::kName)) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = byte >= 0x80 || base::IsAsciiDigit(c) || base::IsAsciiLetter(c);
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '-';
    gap = false;
    name += c;
  }
  return name.empty() ? "Instalace" : name;
}

// Quotes one argument by the Windows rules (CommandLineToArgvW): backslashes before the
// closing quote are doubled, so that they stay backslashes. Windows names hold no quote.
std::string Quoted(const std::string& text) {
  size_t backslashes = 0;
  while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\') ++backslashes;
  return "\"" + text + std::string(backslashes, '\\') + "\"";
}

std::string KeyText(const std::string& path) {
  return "HKEY_CURRENT_USER\\" + path;
}

}  // namespace

std::string EntryKeyFor(const std::string& target_folder) {
  return std::string(kUninstallKey) + "\\" + NamePart() + "_" +
         base::HexDigits(base::Fnv1a32(NormalFolder(target_folder)), 8);
}

std::string DisplayFolder(const std::string& target_folder) {
  std::string folder = target_folder;
  while (folder.size() > 1 && base::IsPathSeparator(folder.back()) && !IsDriveRoot(folder)) {
    folder.pop_back();
  }
  return folder;
}

std::string UninstallCommand(const std::string& restorer_path, const std::string& target_folder,
                             bool quiet) {
  return Quoted(restorer_path) + " /RESTORE" + (quiet ? " /VERYSILENT" : "") +
         " /DIR=" + Quoted(DisplayFolder(target_folder));
}

void Register(OsServices& os, const std::string& target_folder, const std::string& restorer_path,
              uint64_t estimated_size_bytes) {
  const std::string key_path = EntryKeyFor(target_folder);
  const bool existed =
      os.OpenRegistryKey(RegistryRoot::kCurrentUser, key_path, platform::kKeyRead).key != nullptr;
  platform::OpenKeyResult opened = os.CreateRegistryKey(RegistryRoot::kCurrentUser, key_path);
  long status = opened.error;

  const std::string folder = DisplayFolder(target_folder);
  const uint64_t kib = estimated_size_bytes / 1024 + (estimated_size_bytes % 1024 != 0);
  const struct {
    const char* name;
    uint32_t value;
  } numbers[] = {{"EstimatedSize", static_cast<uint32_t>(std::min<uint64_t>(kib, UINT32_MAX))},
                 {"NoModify", 1},
                 {"NoRepair", 1}};
  for (const auto& number : numbers) {
    if (!opened.key) break;
    std::vector<uint8_t> data;
    base::AppendLittleEndian32(data, number.value);
    status = opened.key->SetValue(number.name, platform::kRegDword, data);
    if (status != platform::kErrorSuccess) opened.key.reset();
  }
  // DisplayName last: without it the list shows no entry.
  const char* const text_names[] = {"DisplayVersion", "Publisher",       "InstallLocation",
                                    "DisplayIcon",    "UninstallString", "QuietUninstallString",
                                    "DisplayName"};
  const std::string name = CurrentIdentity(ProductText::kName);
  const std::string texts[] = {CurrentIdentity(ProductText::kVersion),
                               CurrentIdentity(ProductText::kPublisher),
                               folder,
                               restorer_path,
                               UninstallCommand(restorer_path, target_folder, false),
                               UninstallCommand(restorer_path, target_folder, true),
                               name + " (" + folder + ")"};
  for (size_t i = 0; opened.key && i < std::size(texts); ++i) {
    std::vector<uint8_t> data;
    base::AppendUtf16LittleEndian(data, base::Utf8ToUtf16(texts[i]));
    base::AppendLittleEndian16(data, 0);  // REG_SZ data ends in a NUL
    status = opened.key->SetValue(text_names[i], platform::kRegSz, data);
    if (status != platform::kErrorSuccess) opened.key.reset();
  }
  if (opened.key) return;
  if (!existed) os.DeleteRegistryKeyTree(RegistryRoot::kCurrentUser, key_path);
  throw Exception(
      messages::Format(messages::kCannotWriteUninstallEntry, {KeyText(key_path), int64_t{status}}));
}

bool IsRegistered(OsServices& os, const std::string& target_folder) {
  return os.OpenRegistryKey(RegistryRoot::kCurrentUser, EntryKeyFor(target_folder),
                            platform::kKeyRead)
             .key != nullptr;
}

void Unregister(OsServices& os, const std::string& target_folder) {
  const std::string key_path = EntryKeyFor(target_folder);
  const long status = os.DeleteRegistryKeyTree(RegistryRoot::kCurrentUser, key_path);
  if (status != platform::kErrorSuccess && status != platform::kErrorFileNotFound) {
    throw Exception(messages::Format(messages::kCannotDeleteUninstallEntry,
                                     {KeyText(key_path), int64_t{status}}));
  }
}

}  // namespace install::uninstall
