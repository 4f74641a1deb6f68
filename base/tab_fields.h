// Lines of tab-separated fields, as the backup record and the list of the payloads'
// registry names store them: a backslash, tab, carriage return or line feed inside a field
// is escaped, so any name survives a round trip.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One line of fields, escaped and joined by tabs, ended by CR LF.
std::string JoinFields(std::initializer_list<std::string_view> fields);

// The fields of one line (without its line break); nullopt for an escape that is not one of
// the four.
std::optional<std::vector<std::string>> SplitFields(std::string_view line);

// Calls `visit` with each line of `text` (CR LF or LF), the line break taken off.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
  }
}

}  // namespace base
