// The resource section writer and reader (base/pe_resources.h), two ways:
//   - the input as a program file: reading it never reaches outside it, and what is read,
//     written back, reads back the same;
//   - the input as a list of resources (types, names, languages, data sizes) stamped into a
//     small program as the builder stamps an installer: every resource reads back with its
//     bytes, and the recipe inside the installer makes the restorer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/pe_resources.h"
#include "base/program_file.h"
#include "support/pe_fixture.h"

namespace {

using base::pe::Resource;

void Fail() {
  __builtin_trap();
}

bool SameResources(const std::vector<Resource>& a, const std::vector<Resource>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].type == b[i].type) || !(a[i].name == b[i].name) || a[i].language != b[i].language ||
        !std::equal(a[i].data.begin(), a[i].data.end(), b[i].data.begin(), b[i].data.end())) {
      return false;
    }
  }
  return true;
}

void AsProgramFile(std::span<const uint8_t> file) {
  const auto read = base::pe::ReadResources(file);
  if (!read) return;
  for (const Resource& r : *read) {
    if (r.data.data() < file.data() || r.data.data() + r.data.size() > file.data() + file.size()) {
      Fail();
    }
  }
  std::vector<Resource> sorted = *read;
  base::pe::SortResources(sorted);
  // Empty also for the same resource twice, which no directory can hold.
  const std::vector<uint8_t> written = base::pe::WithResources(file, sorted);
  if (written.empty()) return;
  const auto again = base::pe::ReadResources(written);
  if (!again || !SameResources(*again, sorted)) Fail();
}

void AsResourceList(std::span<const uint8_t> bytes) {
  // Each resource from 4 bytes: type (a text or a number), name, language, data size.
  static const char16_t* const kTexts[] = {u"A", u"B", u"1080", u"4K", u"TFORM1", u"Z_LAST"};
  std::vector<std::vector<uint8_t>> data;
  std::vector<Resource> kept, added;
  for (size_t at = 0; at + 4 <= bytes.size() && data.size() < 24; at += 4) {
    const uint8_t t = bytes[at], n = bytes[at + 1], l = bytes[at + 2], s = bytes[at + 3];
    Resource r;
    r.type = t & 0x80 ? base::pe::ResourceKey{kTexts[t % 6], 0}
                      : base::pe::ResourceKey{u"", static_cast<uint16_t>(t % 24 + 1)};
    r.name = n & 0x80 ? base::pe::ResourceKey{kTexts[n % 6], 0}
                      : base::pe::ResourceKey{u"", static_cast<uint16_t>(n)};
    r.language = static_cast<uint16_t>(l % 3 == 0 ? 0 : 0x400 + l);
    data.emplace_back(static_cast<size_t>(s) * (s & 1 ? 37 : 1), static_cast<uint8_t>(at));
    (l & 0x80 ? added : kept).push_back(r);
  }
  // The data after the vectors stop growing.
  size_t next = 0;
  for (auto* list : {&kept, &added}) {
    for (Resource& r : *list) r.data = data[next++];
  }
  base::pe::SortResources(kept);
  base::pe::SortResources(added);
  std::vector<Resource> all = kept;
  all.insert(all.end(), added.begin(), added.end());
  base::pe::SortResources(all);
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i - 1].type == all[i].type && all[i - 1].name == all[i].name &&
        all[i - 1].language == all[i].language) {
      return;
    }
  }
  for (const Resource& r : all) {
    if (base::pe::Is(r, base::pe::kTypeRcData, base::pe::kRestorerRecipeResource)) return;
  }
  const pe_test::Program program;
  const auto stamped = base::pe::WithPayloads(program.bytes, kept, added);
  if (!stamped) Fail();
  const auto installed = base::pe::ReadResources(stamped->installer);
  const auto restored = base::pe::ReadResources(stamped->restorer);
  if (!installed || !restored || !SameResources(*restored, kept)) Fail();
  std::vector<Resource> without_recipe;
  std::span<const uint8_t> recipe;
  for (const Resource& r : *installed) {
    if (base::pe::Is(r, base::pe::kTypeRcData, base::pe::kRestorerRecipeResource)) {
      recipe = r.data;
    } else {
      without_recipe.push_back(r);
    }
  }
  if (!SameResources(without_recipe, all)) Fail();
  if (base::pe::ApplyRecipe(stamped->installer, recipe) != stamped->restorer) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] & 1) {
    AsResourceList(input);
  } else {
    AsProgramFile(input);
  }
  return 0;
}
