// The extended-length form of a Windows path, for paths too long for the classic API.
// Portable: no Windows header, so the rule is tested on every build.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Windows paths longer than this many bytes in UTF-8 go to the system in extended form.
inline constexpr size_t kMaxClassicPathBytes = 260;

// Returns `path` unchanged when it is at most kMaxClassicPathBytes long, relative, or
// already in extended form. Otherwise returns "\\?\" + path for a drive path
// ("C:\...") and "\\?\UNC\server\share\..." for a network path ("\\server\share\...").
// Windows hands extended paths to the file system as they are, so the path is normalised
// here the way the classic API would: "/" becomes "\", doubled separators collapse, "."
// segments drop and ".." removes the segment before it (never the drive or the share).
std::string ExtendedLengthPath(std::string_view path);

}  // namespace platform
