// Finding the game's folder from the default value of its "App Paths" registry key.
#include "install/game_folder.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/messages.h"
#include "base/text.h"

namespace install {
namespace {

// Stored with a leading backslash, which marks a path from the root key; the registry is
// given the path without it.
constexpr std::string_view kAppPathsKey =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\nhl2009.exe";
constexpr std::string_view kExecutableName = "\\nhl2009.exe";
// The key's default value.
const std::string kDefaultValueName;

// The default value as text; empty when it has no data. Raises for a value that is not
// text or whose data cannot be read.
std::string ReadDefaultValueText(platform::RegistryKey& key) {
  uint32_t type = platform::kRegNone;
  uint32_t size = 0;
  if (key.QueryValue(kDefaultValueName, type, size) != platform::kErrorSuccess) size = 0;
  if (size == 0) return {};
  if (type != platform::kRegSz && type != platform::kRegExpandSz) {
    throw Exception(messages::Format(messages::kInvalidRegistryDataType, {kDefaultValueName}));
  }
  // An odd size gets one more character; its upper half stays zero.
  std::u16string buffer((size + 1) / 2, u'\0');
  uint32_t delivered = size;
  if (key.ReadValue(kDefaultValueName, buffer.data(), delivered) != platform::kErrorSuccess) {
    throw Exception(messages::Format(messages::kFailedToGetData, {kDefaultValueName}));
  }
  if (delivered == 0) return {};
  // Only one terminating NUL is dropped; data stored without one is taken whole.
  if (buffer.back() == u'\0') buffer.pop_back();
  return base::Utf16ToUtf8(buffer);
}

// Every case-sensitive occurrence of "\nhl2009.exe" taken out, left to right; the search
// goes on behind each deleted occurrence, so text joined by a deletion is not searched again.
std::string WithoutExecutableName(const std::string& text) {
  std::string result;
  size_t from = 0;
  for (size_t found; (found = text.find(kExecutableName, from)) != std::string::npos;) {
    result.append(text, from, found - from);
    from = found + kExecutableName.size();
  }
  result.append(text, from, std::string::npos);
  return result;
}

}  // namespace

std::string LookUpGameFolder(platform::OsServices& os, const std::string& current_text) {
  std::string text = current_text;
  // Any failure to open counts as no registration: the text stays as it was.
  platform::OpenKeyResult opened =
      os.OpenRegistryKey(platform::RegistryRoot::kLocalMachine, std::string(kAppPathsKey.substr(1)),
                         platform::kKeyRead);
  if (opened.key && opened.error == platform::kErrorSuccess) {
    text = ReadDefaultValueText(*opened.key);
  }
  return WithoutExecutableName(text);
}

}  // namespace install
