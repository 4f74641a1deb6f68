// The extended-length form of a Windows path, for paths too long for the classic API.
// Portable: no Windows header, so the rule is tested on every build.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The classic API's limits, in UTF-16 units without the terminating NUL: MAX_PATH (260)
// holds a file path of 259 units and its NUL; CreateDirectoryW leaves room for an 8.3 name
// as well (12 units), so a folder it makes may have at most 247.
inline constexpr size_t kMaxClassicFilePathUnits = 259;
inline constexpr size_t kMaxClassicFolderPathUnits = 247;

// Returns `path` unchanged when it is relative, already in extended form, or at most
// kMaxClassicFolderPathUnits UTF-16 units long: one path may name a folder to create as
// well as a file, so the lower limit decides. Otherwise returns "\\?\" + path for a drive path
// ("C:\...") and "\\?\UNC\server\share\..." for a network path ("\\server\share\...").
// Windows hands extended paths to the file system as they are, so the path is normalised
// here the way the classic API would: "/" becomes "\", doubled separators collapse, "."
// segments drop and ".." removes the segment before it (never the drive or the share).
std::string ExtendedLengthPath(std::string_view path);

}  // namespace platform
