#include "base/pe_resources.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/program_file.h"

namespace base::pe {
namespace {

// Offsets in the headers, as the PE/COFF format lays them out.
constexpr size_t kNewHeaderOffset = 0x3C;     // DOS header: where "PE\0\0" stands
constexpr size_t kSectionCountOffset = 6;     // from the signature
constexpr size_t kOptionalSizeOffset = 20;    // from the signature
constexpr size_t kOptionalHeaderOffset = 24;  // from the signature
constexpr size_t kInitializedDataOffset = 8;  // in the optional header
constexpr size_t kSectionAlignmentOffset = 32;
constexpr size_t kFileAlignmentOffset = 36;
constexpr size_t kSizeOfImageOffset = 56;
constexpr size_t kSizeOfHeadersOffset = 60;
constexpr size_t kCheckSumOffset = 64;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kInitializedData = 0x40;  // section characteristics
constexpr int kSecurityDirectory = 4, kResourceDirectory = 2, kRelocationDirectory = 5;
constexpr uint32_t kPage = 4096;  // where the resources start in the file
constexpr uint32_t kHighBit = 0x80000000;
constexpr size_t kMaxResources = 65536;

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

struct Section {
  size_t header;  // offset of its header in the file
  uint32_t virtual_size, address, raw_size, raw_offset;
};

// The headers of a program file, bounds checked.
struct Headers {
  size_t optional = 0, directories = 0;
  uint32_t directory_count = 0;
  std::vector<Section> sections;

  bool Read(std::span<const uint8_t> file) {
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
    const size_t pe = GetLittleEndian32(&file[kNewHeaderOffset]);
    if (pe > file.size() - kOptionalHeaderOffset || GetLittleEndian32(&file[pe]) != 0x4550) {
      return false;
    }
    const uint16_t count = GetLittleEndian16(&file[pe + kSectionCountOffset]);
    optional = pe + kOptionalHeaderOffset;
    const size_t table = optional + GetLittleEndian16(&file[pe + kOptionalSizeOffset]);
    if (table + count * kSectionHeaderSize > file.size() || optional + 112 > table) return false;
    const bool plus = GetLittleEndian16(&file[optional]) == kMagicPe32Plus;
    directories = optional + (plus ? 112 : 96);
    directory_count = std::min<uint32_t>(GetLittleEndian32(&file[directories - 4]),
                                         static_cast<uint32_t>((table - directories) / 8));
    for (size_t at = table; at < table + count * kSectionHeaderSize; at += kSectionHeaderSize) {
      const Section s{at, GetLittleEndian32(&file[at + 8]), GetLittleEndian32(&file[at + 12]),
                      GetLittleEndian32(&file[at + 16]), GetLittleEndian32(&file[at + 20])};
      if (s.raw_size && uint64_t{s.raw_offset} + s.raw_size > file.size()) return false;
      sections.push_back(s);
    }
    return true;
  }

  // Data directory `index`: its address (at) or size (at + 4), 0 where the file has none.
  size_t Directory(int index) const {
    return index < static_cast<int>(directory_count) ? directories + 8 * index : 0;
  }

  // The section whose stored bytes hold [address, address + size); nullptr when none does.
  const Section* Holding(uint32_t address, uint32_t size) const {
    for (const Section& s : sections) {
      if (address >= s.address && uint64_t{address} + size <= uint64_t{s.address} + s.raw_size) {
        return &s;
      }
    }
    return nullptr;
  }
};

uint32_t DirectoryValue(std::span<const uint8_t> file, size_t at) {
  return at ? GetLittleEndian32(&file[at]) : 0;
}

// --- Reading the resource directory --------------------------------------------------------

struct Reader {
  std::span<const uint8_t> file, section;  // section: the resource section's stored bytes
  const Headers& headers;
  std::vector<Resource> found;

  bool Key(uint32_t field, ResourceKey& key) const {
    if (!(field & kHighBit)) {
      key.id = static_cast<uint16_t>(field);
      return true;
    }
    const size_t at = field & ~kHighBit;
    if (at + 2 > section.size()) return false;
    const size_t length = GetLittleEndian16(&section[at]);
    if (at + 2 + 2 * length > section.size() || length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
      key.text += static_cast<char16_t>(GetLittleEndian16(&section[at + 2 + 2 * i]));
    }
    return true;
  }

  // Reads the directory at `offset` of level 0 (types), 1 (names) or 2 (languages).
  bool Directory(uint32_t offset, int level, Resource& resource) {
    if (offset + 16 > section.size()) return false;
    const size_t entries =
        GetLittleEndian16(&section[offset + 12]) + size_t{GetLittleEndian16(&section[offset + 14])};
    if (offset + 16 + 8 * entries > section.size()) return false;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* entry = &section[offset + 16 + 8 * i];
      const uint32_t value = GetLittleEndian32(entry + 4);
      ResourceKey key;
      if (!Key(GetLittleEndian32(entry), key)) return false;
      if (level == 0) resource.type = key;
      if (level == 1) resource.name = key;
      if (level == 2) resource.language = key.id;
      if ((value & kHighBit) != 0) {
        if (level == 2 || !Directory(value & ~kHighBit, level + 1, resource)) return false;
      } else {
        if (level != 2 || value + 16 > section.size() || found.size() >= kMaxResources) {
          return false;
        }
        const uint32_t address = GetLittleEndian32(&section[value]);
        const uint32_t size = GetLittleEndian32(&section[value + 4]);
        const Section* holder = headers.Holding(address, size);
        if (!holder) return false;
        resource.data = file.subspan(holder->raw_offset + (address - holder->address), size);
        found.push_back(resource);
      }
    }
    return true;
  }
};

// --- Writing the resource section ----------------------------------------------------------

int Compare(const ResourceKey& a, const ResourceKey& b) {
  if (a.text.empty() != b.text.empty()) return a.text.empty() ? 1 : -1;  // texts first
  if (!a.text.empty()) return a.text.compare(b.text);
  return a.id == b.id ? 0 : a.id < b.id ? -1 : 1;
}

int Compare(const Resource& a, const Resource& b) {
  if (const int type = Compare(a.type, b.type)) return type;
  if (const int name = Compare(a.name, b.name)) return name;
  return a.language == b.language ? 0 : a.language < b.language ? -1 : 1;
}

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  PutLittleEndian16(&out[at], static_cast<uint16_t>(value));
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  PutLittleEndian32(&out[at], value);
}

// A resource directory for `resources` (in order) whose root lies at virtual address
// `address`: the directories (types, then names, then languages), the data entries, the
// texts, then the data, each aligned to 8 bytes. A resource whose entry in `placed` is not
// 0 has its data there already (at that virtual address) and is not written again; each
// written resource's address is put into `placed`. Empty when `resources` are not in order.
std::vector<uint8_t> Directory(const std::vector<Resource>& resources, uint32_t address,
                               std::vector<uint32_t>& placed) {
  const size_t count = resources.size();
  placed.resize(count);
  for (size_t i = 1; i < count; ++i) {
    if (Compare(resources[i - 1], resources[i]) >= 0) return {};
  }
  // Where each resource's type and (type, name) group begin: first[i] bit 1 (type), 2 (name).
  std::vector<uint8_t> first(count);
  size_t types = 0, names = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool type = i == 0 || !(resources[i].type == resources[i - 1].type);
    const bool name = type || !(resources[i].name == resources[i - 1].name);
    first[i] = static_cast<uint8_t>(type | name << 1);
    types += type;
    names += name;
  }
  const size_t entries_at = 16 * (1 + types + names) + 8 * (types + names + count);
  size_t end = entries_at + 16 * count;
  for (size_t i = 0; i < count; ++i) {
    if (first[i] & 1) end += 2 + 2 * resources[i].type.text.size();
    if (first[i] & 2) end += 2 + 2 * resources[i].name.text.size();
  }
  std::vector<uint8_t> out(end);

  size_t text_at = entries_at + 16 * count;
  const auto key_field = [&](const ResourceKey& key) -> uint32_t {
    if (key.text.empty()) return key.id;
    const uint32_t field = kHighBit | static_cast<uint32_t>(text_at);
    Put16(out, text_at, static_cast<uint32_t>(key.text.size()));
    for (size_t u = 0; u < key.text.size(); ++u) Put16(out, text_at + 2 + 2 * u, key.text[u]);
    text_at += 2 + 2 * key.text.size();
    return field;
  };
  // Level by level: the root lists the types, each type's directory its names, each name's
  // directory its languages. Directories of one level follow each other.
  size_t root_end = 16 + 8 * types;
  size_t type_dir = root_end, name_dir = root_end;
  for (size_t i = 0; i < count; ++i) {
    if (first[i] & 1) name_dir += 16;
    if (first[i] & 2) name_dir += 8;
  }
  // name_dir now points past the type directories (headers and their name entries).
  size_t root_entry = 16, type_entry = 0, name_entry = 0;
  uint16_t root_named = 0, root_numbered = 0;
  for (size_t i = 0; i < count; ++i) {
    const Resource& r = resources[i];
    if (first[i] & 1) {
      (r.type.text.empty() ? root_numbered : root_named) += 1;
      Put32(out, root_entry, key_field(r.type));
      Put32(out, root_entry + 4, kHighBit | static_cast<uint32_t>(type_dir));
      root_entry += 8;
      type_entry = type_dir + 16;
      uint16_t named = 0, numbered = 0;
      for (size_t j = i; j < count && (j == i || !(first[j] & 1)); ++j) {
        if (first[j] & 2) (resources[j].name.text.empty() ? numbered : named) += 1;
      }
      Put16(out, type_dir + 12, named);
      Put16(out, type_dir + 14, numbered);
      type_dir = type_entry + 8 * (named + numbered);
    }
    if (first[i] & 2) {
      Put32(out, type_entry, key_field(r.name));
      Put32(out, type_entry + 4, kHighBit | static_cast<uint32_t>(name_dir));
      type_entry += 8;
      name_entry = name_dir + 16;
      uint16_t languages = 0;
      for (size_t j = i; j < count && (j == i || !(first[j] & 2)); ++j) ++languages;
      Put16(out, name_dir + 14, languages);
      name_dir = name_entry + 8 * languages;
    }
    Put32(out, name_entry, r.language);
    Put32(out, name_entry + 4, static_cast<uint32_t>(entries_at + 16 * i));
    name_entry += 8;
  }
  Put16(out, 12, root_named);
  Put16(out, 14, root_numbered);

  // The data entries and the data.
  for (size_t i = 0; i < count; ++i) {
    if (!placed[i]) {
      out.resize(AlignUp(static_cast<uint32_t>(out.size()), 8));
      placed[i] = address + static_cast<uint32_t>(out.size());
      out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
    }
    Put32(out, entries_at + 16 * i, placed[i]);
    Put32(out, entries_at + 16 * i + 4, static_cast<uint32_t>(resources[i].data.size()));
  }
  return out;
}

// The checksum of the optional header, as the linker computes it: the file's 16-bit words
// summed with end-around carry, the checksum field left out, plus the file's length.
uint32_t CheckSum(const std::vector<uint8_t>& file, size_t field) {
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return ((sum & 0xFFFF) + (sum >> 16)) + static_cast<uint32_t>(file.size());
}

}  // namespace

std::optional<std::vector<Resource>> ReadResources(std::span<const uint8_t> file) {
  Headers headers;
  if (!headers.Read(file)) return std::nullopt;
  const uint32_t address = DirectoryValue(file, headers.Directory(kResourceDirectory));
  const Section* section = address ? headers.Holding(address, 16) : nullptr;
  if (!section) return std::nullopt;
  const size_t start = section->raw_offset + (address - section->address);
  Reader reader{
      file, file.subspan(start, section->raw_offset + section->raw_size - start), headers, {}};
  Resource resource;
  if (!reader.Directory(0, 0, resource)) return std::nullopt;
  return std::move(reader.found);
}

bool Is(const Resource& resource, uint16_t type, std::string_view name) {
  if (!resource.type.text.empty() || resource.type.id != type) return false;
  const std::u16string& text = resource.name.text;
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto upper = [](char16_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    if (upper(text[i]) != upper(static_cast<char16_t>(name[i]))) return false;
  }
  return true;
}

void SortResources(std::vector<Resource>& resources) {
  std::stable_sort(resources.begin(), resources.end(),
                   [](const Resource& a, const Resource& b) { return Compare(a, b) < 0; });
}

namespace {

// Where a rebuilt resource section goes: the file's resource section, the relocations (if
// they follow it) and the header fields that change with them.
struct Layout {
  Headers headers;
  size_t index = 0;  // of the resource section
  size_t resource_directory = 0, relocation_directory = 0;
  uint32_t file_alignment = 0, section_alignment = 0;
  uint32_t kept = 0;  // where the bytes that stay as they are end

  bool Read(std::span<const uint8_t> file) {
    if (!headers.Read(file)) return false;
    resource_directory = headers.Directory(kResourceDirectory);
    relocation_directory = headers.Directory(kRelocationDirectory);
    const uint32_t address = DirectoryValue(file, resource_directory);
    const Section* section = address ? headers.Holding(address, 16) : nullptr;
    if (!section) return false;
    index = static_cast<size_t>(section - headers.sections.data());
    // Behind the resources at most the relocations, which may move.
    const size_t after = headers.sections.size() - index - 1;
    if (after > 1 || (after == 1 && headers.sections[index + 1].address !=
                                        DirectoryValue(file, relocation_directory))) {
      return false;
    }
    file_alignment = GetLittleEndian32(&file[headers.optional + kFileAlignmentOffset]);
    section_alignment = GetLittleEndian32(&file[headers.optional + kSectionAlignmentOffset]);
    kept = GetLittleEndian32(&file[headers.optional + kSizeOfHeadersOffset]);
    for (size_t i = 0; i < index; ++i) {
      const Section& s = headers.sections[i];
      if (s.raw_size) kept = std::max(kept, s.raw_offset + s.raw_size);
    }
    return kept <= file.size();
  }

  uint32_t Address() const { return headers.sections[index].address; }
};

// `file` with `section` as its resource section (the directory's root `root` bytes into it),
// laid out as the header of this file describes.
std::vector<uint8_t> Place(std::span<const uint8_t> file, const Layout& layout,
                           const std::vector<uint8_t>& section, uint32_t root) {
  const Headers& headers = layout.headers;
  std::vector<uint8_t> out(file.begin(), file.begin() + layout.kept);
  out.resize(AlignUp(layout.kept, kPage));
  const auto place = [&](const Section& s, uint32_t virtual_address,
                         std::span<const uint8_t> bytes) {
    Put32(out, s.header + 8, static_cast<uint32_t>(bytes.size()));
    Put32(out, s.header + 12, virtual_address);
    Put32(out, s.header + 16, AlignUp(static_cast<uint32_t>(bytes.size()), layout.file_alignment));
    Put32(out, s.header + 20, bytes.empty() ? 0 : static_cast<uint32_t>(out.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.resize(AlignUp(static_cast<uint32_t>(out.size()), layout.file_alignment));
    return AlignUp(virtual_address + static_cast<uint32_t>(bytes.size()), layout.section_alignment);
  };
  const uint32_t address = layout.Address();
  uint32_t image_end = place(headers.sections[layout.index], address, section);
  Put32(out, layout.resource_directory, address + root);
  Put32(out, layout.resource_directory + 4, static_cast<uint32_t>(section.size()) - root);
  if (layout.index + 1 < headers.sections.size()) {
    const Section& relocations = headers.sections[layout.index + 1];
    Put32(out, layout.relocation_directory, image_end);
    image_end = place(relocations, image_end,
                      file.subspan(relocations.raw_offset,
                                   std::min(relocations.raw_size, relocations.virtual_size)));
  }
  if (const size_t security = headers.Directory(kSecurityDirectory)) {
    Put32(out, security, 0);
    Put32(out, security + 4, 0);
  }
  const size_t optional = headers.optional;
  uint32_t initialized = 0;
  for (const Section& s : headers.sections) {
    if (GetLittleEndian32(&out[s.header + 36]) & kInitializedData) {
      initialized += GetLittleEndian32(&out[s.header + 16]);
    }
  }
  Put32(out, optional + kInitializedDataOffset, initialized);
  Put32(out, optional + kSizeOfImageOffset, image_end);
  Put32(out, optional + kCheckSumOffset, CheckSum(out, optional + kCheckSumOffset));
  return out;
}

void AppendRecord(std::vector<uint8_t>& recipe, uint32_t source, uint32_t length) {
  AppendLittleEndian32(recipe, source);
  AppendLittleEndian32(recipe, length);
}

// The recipe that makes `restorer` from `installer`, two files of one layout: both alike up
// to the end of the restorer's resource section but for the header fields that the layout
// sets (each given literally, whatever its value, so that a signature added later, which
// changes the checksum and the certificate entry, changes nothing), then the relocations.
std::vector<uint8_t> Recipe(const Layout& in, const std::vector<uint8_t>& restorer) {
  Layout out;
  out.Read(restorer);
  const size_t optional = out.headers.optional;
  std::vector<std::pair<size_t, size_t>> fields = {
      {optional + kInitializedDataOffset, 4},
      {optional + kSizeOfImageOffset, 12},  // with SizeOfHeaders and the checksum
      {out.headers.directories + 8 * kResourceDirectory, 8 * 4},  // resources to relocations
      {out.headers.sections[out.index].header + 8, 16}};
  const bool relocations = out.index + 1 < out.headers.sections.size();
  if (relocations) fields.push_back({out.headers.sections[out.index + 1].header + 8, 16});
  const Section& resources = out.headers.sections[out.index];
  std::vector<uint8_t> recipe;
  size_t at = 0;
  for (const auto& [field, length] : fields) {
    AppendRecord(recipe, static_cast<uint32_t>(at), static_cast<uint32_t>(field - at));
    AppendRecord(recipe, kRecipeLiteral, static_cast<uint32_t>(length));
    recipe.insert(recipe.end(), restorer.begin() + field, restorer.begin() + field + length);
    at = field + length;
  }
  AppendRecord(recipe, static_cast<uint32_t>(at),
               static_cast<uint32_t>(resources.raw_offset + resources.raw_size - at));
  if (relocations) {
    const Section& from = in.headers.sections[in.index + 1];
    const Section& to = out.headers.sections[out.index + 1];
    AppendRecord(recipe, from.raw_offset, to.raw_size);
  }
  return recipe;
}

}  // namespace

std::vector<uint8_t> WithResources(std::span<const uint8_t> file,
                                   const std::vector<Resource>& resources) {
  Layout layout;
  if (!layout.Read(file)) return {};
  std::vector<uint32_t> placed;
  const std::vector<uint8_t> section = Directory(resources, layout.Address(), placed);
  if (section.empty()) return {};
  return Place(file, layout, section, 0);
}

std::optional<Stamped> WithPayloads(std::span<const uint8_t> file,
                                    const std::vector<Resource>& kept,
                                    const std::vector<Resource>& added) {
  Layout layout;
  if (!layout.Read(file)) return std::nullopt;
  const uint32_t address = layout.Address();
  std::vector<uint32_t> kept_at;
  std::vector<uint8_t> section = Directory(kept, address, kept_at);
  if (section.empty()) return std::nullopt;
  Stamped stamped;
  stamped.restorer = Place(file, layout, section, 0);

  // The installer's section: the restorer's (with the zeros that fill it up to the file
  // alignment), then a directory of every resource (the kept ones where the restorer's part
  // holds them), the added data and the recipe.
  const uint32_t root = AlignUp(static_cast<uint32_t>(section.size()), layout.file_alignment);
  section.resize(root);
  std::vector<Resource> all = kept;
  all.insert(all.end(), added.begin(), added.end());
  const std::u16string recipe_name(kRestorerRecipeResource,
                                   kRestorerRecipeResource + sizeof kRestorerRecipeResource - 1);
  std::vector<uint8_t> recipe;
  const auto build = [&]() -> bool {
    std::vector<Resource> resources = all;
    resources.push_back({{u"", kTypeRcData}, {recipe_name, 0}, 0, recipe});
    SortResources(resources);
    std::vector<uint32_t> placed(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
      for (size_t k = 0; k < kept.size(); ++k) {
        if (resources[i].type == kept[k].type && resources[i].name == kept[k].name &&
            resources[i].language == kept[k].language) {
          placed[i] = kept_at[k];
        }
      }
    }
    const std::vector<uint8_t> directory = Directory(resources, address + root, placed);
    if (directory.empty()) return false;
    std::vector<uint8_t> whole = section;
    whole.insert(whole.end(), directory.begin(), directory.end());
    stamped.installer = Place(file, layout, whole, root);
    return true;
  };
  // Twice: the recipe names where the installer's relocations lie, which its own size (the
  // same both times) decides.
  recipe = Recipe(layout, stamped.restorer);
  if (!build()) return std::nullopt;
  Layout installed;
  installed.Read(stamped.installer);
  recipe = Recipe(installed, stamped.restorer);
  if (!build() || ApplyRecipe(stamped.installer, recipe) != stamped.restorer) return std::nullopt;
  return stamped;
}

std::vector<uint8_t> ApplyRecipe(std::span<const uint8_t> file, std::span<const uint8_t> recipe) {
  std::vector<uint8_t> out;
  const bool made = ApplyRecipe(file, recipe, [&](std::span<const uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  });
  if (!made) out.clear();
  return out;
}

}  // namespace base::pe
