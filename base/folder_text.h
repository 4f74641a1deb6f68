// One rule for folder text, as the user types it and as paths are built from it: a folder
// ends in a separator when names are to be appended to it, "\" and "/" both count as one,
// and the folder a path lies in is everything before its last separator. Header-only and
// for narrow (UTF-8) and wide (UTF-16) text alike.
#pragma once

#include <string>
#include <string_view>

#include "base/path_chars.h"

namespace base {

// `folder` with a separator at its end, so that names can be appended directly: "\" is
// added unless the text already ends in "\" or "/" (empty text gives "\", the root of the
// current drive). Nothing else is changed.
template <typename Char>
std::basic_string<Char> WithSeparator(std::basic_string_view<Char> folder) {
  std::basic_string<Char> text(folder);
  if (text.empty() || !IsPathSeparator(text.back())) text += Char('\\');
  return text;
}
inline std::string WithSeparator(std::string_view folder) {
  return WithSeparator<char>(folder);
}

// `folder` without the separators at its end ("C:\x\\" gives "C:\x"; "\" gives "").
template <typename Char>
std::basic_string<Char> WithoutTrailingSeparators(std::basic_string_view<Char> folder) {
  while (!folder.empty() && IsPathSeparator(folder.back())) folder.remove_suffix(1);
  return std::basic_string<Char>(folder);
}
inline std::string WithoutTrailingSeparators(std::string_view folder) {
  return WithoutTrailingSeparators<char>(folder);
}

// The folder a path lies in, without a trailing separator ("C:\a\b" gives "C:\a", "a/b"
// gives "a"); empty for a bare name.
template <typename Char>
std::basic_string<Char> ParentOf(std::basic_string_view<Char> path) {
  size_t at = path.size();
  while (at > 0 && !IsPathSeparator(path[at - 1])) --at;
  return at == 0 ? std::basic_string<Char>() : std::basic_string<Char>(path.substr(0, at - 1));
}
inline std::string ParentOf(std::string_view path) {
  return ParentOf<char>(path);
}
inline std::wstring ParentOf(std::wstring_view path) {
  return ParentOf<wchar_t>(path);
}

}  // namespace base
