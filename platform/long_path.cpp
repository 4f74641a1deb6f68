#include "platform/long_path.h"

#include <vector>

#include "base/path_chars.h"
#include "base/text.h"

namespace platform {
namespace {

using base::IsDriveLetter;

bool IsSeparator(char c) {
  return base::IsPathSeparator(c);
}

// Splits `rest` at separators and resolves "." and ".." within it.
std::vector<std::string_view> NormalSegments(std::string_view rest) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view segment = rest.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  return segments;
}

std::string Join(std::string lead, std::string_view rest, bool keep_trailing_separator) {
  const std::vector<std::string_view> segments = NormalSegments(rest);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) lead += '\\';
    lead += segments[i];
  }
  if (keep_trailing_separator && !segments.empty()) lead += '\\';
  return lead;
}

}  // namespace

std::string ExtendedLengthPath(std::string_view path) {
  // Bytes never undercount units (every unit takes at least one byte), so most paths are
  // settled without converting them.
  if (path.size() <= kMaxClassicFolderPathUnits ||
      base::Utf8ToUtf16(path).size() <= kMaxClassicFolderPathUnits) {
    return std::string(path);
  }
  const bool trailing = IsSeparator(path.back());
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
    std::string lead = "\\\\?\\";
    lead += path.substr(0, 2);
    lead += '\\';
    return Join(std::move(lead), path.substr(3), trailing);
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // Already extended ("\\?\...") or a device path ("\\.\..."): the caller meant it so.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
      return std::string(path);
    }
    // The server and the share stay; ".." never climbs above them.
    const std::string_view rest = path.substr(2);
    size_t share_end = 0;
    int parts = 0;
    while (share_end < rest.size() && parts < 2) {
      while (share_end < rest.size() && IsSeparator(rest[share_end])) ++share_end;
      while (share_end < rest.size() && !IsSeparator(rest[share_end])) ++share_end;
      ++parts;
    }
    std::string lead = Join("\\\\?\\UNC\\", rest.substr(0, share_end), false);
    if (share_end >= rest.size()) return lead;
    return Join(lead + '\\', rest.substr(share_end), trailing);
  }
  return std::string(path);  // relative, or relative to the current drive
}

}  // namespace platform
