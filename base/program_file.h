// What the installer reads from its own program file, kept small (it is linked into the
// installer; the rest of the format is base/pe_resources.h, for the builder and tests):
//   - the texts of its version resource (its identity, which the builder sets);
//   - its restorer: the builder stores in the installer a recipe, the resource RESTORER,
//     that rebuilds the installer's file without the payloads from the file's own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"

namespace base::pe {

inline constexpr uint16_t kTypeRcData = 10;
inline constexpr uint16_t kTypeVersion = 16;

// The resource that holds the restorer's recipe.
inline constexpr char kRestorerRecipeResource[] = "RESTORER";

// The value of the text `key` (ASCII) in a version resource (VS_VERSIONINFO): the first
// String node of that key, its text up to the NUL, where it lies in `version_resource`
// (UTF-16 in the host's order: little-endian, as on Windows and the builder's Linux
// machines). nullopt when there is none, or the resource does not start at an even address.
std::optional<std::u16string_view> VersionString(std::span<const uint8_t> version_resource,
                                                 std::string_view key);

// The recipe is a list of records, each two little-endian 32-bit numbers, `source` and
// `length`: `length` bytes of the program file from offset `source`, or, when `source` is
// 0xFFFFFFFF, the `length` bytes that follow the record in the recipe. The result is the
// records' bytes in order.
inline constexpr uint32_t kRecipeLiteral = 0xFFFFFFFF;

// Hands the pieces of the file that the recipe makes from `file` to `sink` (called with a
// std::span<const uint8_t>, returning false to stop), in order. False when a record reaches
// outside `file`, the recipe is cut short or empty, or `sink` stopped.
template <typename Sink>
bool ApplyRecipe(std::span<const uint8_t> file, std::span<const uint8_t> recipe, Sink&& sink) {
  size_t at = 0;
  while (at + 8 <= recipe.size()) {
    const uint32_t source = GetLittleEndian32(&recipe[at]);
    const size_t length = GetLittleEndian32(&recipe[at + 4]);
    at += 8;
    const bool literal = source == kRecipeLiteral;
    const std::span<const uint8_t> from = literal ? recipe.subspan(at) : file;
    const size_t start = literal ? 0 : source;
    if (start > from.size() || length > from.size() - start) return false;
    if (!sink(from.subspan(start, length))) return false;
    if (literal) at += length;
  }
  return at != 0 && at == recipe.size();
}

// How many bytes the file that the recipe makes holds; 0 for a recipe cut short.
inline uint64_t RecipeOutputSize(std::span<const uint8_t> recipe) {
  uint64_t size = 0;
  size_t at = 0;
  while (at + 8 <= recipe.size()) {
    const uint32_t length = GetLittleEndian32(&recipe[at + 4]);
    at += 8;
    if (GetLittleEndian32(&recipe[at - 8]) == kRecipeLiteral) {
      if (length > recipe.size() - at) return 0;
      at += length;
    }
    size += length;
  }
  return at == recipe.size() ? size : 0;
}

// The whole file the recipe makes (pe_resources.cpp: the builder's and the tests'); empty
// where ApplyRecipe fails.
std::vector<uint8_t> ApplyRecipe(std::span<const uint8_t> file, std::span<const uint8_t> recipe);

}  // namespace base::pe
