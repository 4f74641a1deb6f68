#include "base/program_file.h"

namespace base::pe {

std::optional<std::u16string_view> VersionString(std::span<const uint8_t> data,
                                                 std::string_view key) {
  // A String node: its length, its value's length, type 1 (text), the key (NUL ended) and,
  // at the next multiple of 4 bytes, the text. Nodes start at multiples of 4 bytes.
  if (reinterpret_cast<uintptr_t>(data.data()) % 2 != 0) return std::nullopt;
  const auto* units = reinterpret_cast<const char16_t*>(data.data());
  const size_t count = data.size() / 2;
  for (size_t at = 0; at + 4 + key.size() <= count; at += 2) {
    const size_t text = (at + 4 + key.size() + 1) & ~size_t{1};
    bool match = units[at + 2] == 1 && units[at + 3 + key.size()] == 0;
    for (size_t i = 0; match && i < key.size(); ++i) match = units[at + 3 + i] == key[i];
    if (!match) continue;
    const size_t end = std::min<size_t>(at + units[at] / 2, count);
    size_t stop = text;
    while (stop < end && units[stop] != 0) ++stop;
    return std::u16string_view(units + std::min(text, end), stop - std::min(text, end));
  }
  return std::nullopt;
}

}  // namespace base::pe
