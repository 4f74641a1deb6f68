// The characters that shape a Windows path, for narrow (UTF-8) and wide (UTF-16) text alike.
#pragma once

#include <string_view>

namespace base {

// "\" and "/" both separate folders on Windows.
template <typename Char>
constexpr bool IsPathSeparator(Char c) {
  return c == Char('\\') || c == Char('/');
}

template <typename Char>
constexpr bool IsDriveLetter(Char c) {
  return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

// "C:" at the start: a drive-qualified path ("C:\x", or "C:x" relative to that drive).
template <typename Char>
constexpr bool HasDrivePrefix(std::basic_string_view<Char> path) {
  return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == Char(':');
}

}  // namespace base
