/*
 * Turns fields into one escaped line and back: SplitFields undoes JoinFields once the closing CR
 * LF is taken off.
 */
#include "base/tab_fields.h"

namespace base {

std::string JoinFields(std::initializer_list<std::string_view> fields) {
  std::string out;
  bool first = true;
  for (std::string_view field : fields) {
    // A flag, since `out` is still empty after an empty first field: "" and "a" must give a tab,
    // then a.
    if (!first) out += '\t';
    first = false;
    for (char c : field) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        default:
          out += c;
      }
    }
  }
  return out + "\r\n";
}

std::optional<std::vector<std::string>> SplitFields(std::string_view line) {
  // Starting with one field, an empty line yields one empty field, and n tabs yield n + 1.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c != '\\') {
      fields.back() += c;
    } else if (++i == line.size()) {
      // The line ends in a backslash with nothing after it.
      return std::nullopt;
    } else if (line[i] == '\\') {
      fields.back() += '\\';
    } else if (line[i] == 't') {
      fields.back() += '\t';
    } else if (line[i] == 'r') {
      fields.back() += '\r';
    } else if (line[i] == 'n') {
      fields.back() += '\n';
    } else {
      return std::nullopt;
    }
  }
  return fields;
}

}  // namespace base
