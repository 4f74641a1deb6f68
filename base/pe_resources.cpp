#include "base/pe_resources.h"

#include <algorithm>

#include "base/byte_order.h"

namespace base::pe {
namespace {

// Offsets in the headers (PE/COFF specification).
constexpr size_t kNewHeaderOffset = 0x3C;      // DOS header: where "PE\0\0" stands
constexpr size_t kSectionCountOffset = 6;      // from the signature
constexpr size_t kOptionalSizeOffset = 20;     // from the signature
constexpr size_t kOptionalHeaderOffset = 24;   // from the signature
constexpr size_t kInitializedDataOffset = 8;   // in the optional header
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

// The section's bytes for `resources` (in order) at virtual address `address`: the
// directories (types, then names, then languages), the data entries, the texts, then the
// data, each aligned to 8 bytes.
std::vector<uint8_t> ResourceSection(const std::vector<Resource>& resources, uint32_t address) {
  const size_t count = resources.size();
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
    out.resize(AlignUp(static_cast<uint32_t>(out.size()), 8));
    Put32(out, entries_at + 16 * i, address + static_cast<uint32_t>(out.size()));
    Put32(out, entries_at + 16 * i + 4, static_cast<uint32_t>(resources[i].data.size()));
    out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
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
  Reader reader{file, file.subspan(start, section->raw_offset + section->raw_size - start),
                headers, {}};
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

std::vector<uint8_t> WithResources(std::span<const uint8_t> file,
                                   const std::vector<Resource>& resources) {
  Headers headers;
  if (!headers.Read(file)) return {};
  const size_t resource_directory = headers.Directory(kResourceDirectory);
  const size_t relocation_directory = headers.Directory(kRelocationDirectory);
  const uint32_t address = DirectoryValue(file, resource_directory);
  // The resource section: the one the directory starts; behind it at most the relocations.
  size_t index = 0;
  while (index < headers.sections.size() && headers.sections[index].address != address) ++index;
  if (address == 0 || index == headers.sections.size() ||
      headers.sections.size() - index > 2 ||
      (index + 1 < headers.sections.size() &&
       headers.sections[index + 1].address != DirectoryValue(file, relocation_directory))) {
    return {};
  }
  const std::vector<uint8_t> section = ResourceSection(resources, address);
  if (section.empty() && !resources.empty()) return {};

  const size_t optional = headers.optional;
  const uint32_t file_alignment = GetLittleEndian32(&file[optional + kFileAlignmentOffset]);
  const uint32_t section_alignment = GetLittleEndian32(&file[optional + kSectionAlignmentOffset]);
  // Everything before the resources stays as it is: the headers and the earlier sections.
  uint32_t kept = GetLittleEndian32(&file[optional + kSizeOfHeadersOffset]);
  for (size_t i = 0; i < index; ++i) {
    const Section& s = headers.sections[i];
    if (s.raw_size) kept = std::max(kept, s.raw_offset + s.raw_size);
  }
  if (kept > file.size()) return {};
  std::vector<uint8_t> out(file.begin(), file.begin() + kept);
  out.resize(AlignUp(kept, kPage));
  const auto place = [&](const Section& s, uint32_t virtual_address,
                         std::span<const uint8_t> bytes) {
    Put32(out, s.header + 8, static_cast<uint32_t>(bytes.size()));
    Put32(out, s.header + 12, virtual_address);
    Put32(out, s.header + 16, AlignUp(static_cast<uint32_t>(bytes.size()), file_alignment));
    Put32(out, s.header + 20, bytes.empty() ? 0 : static_cast<uint32_t>(out.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.resize(AlignUp(static_cast<uint32_t>(out.size()), file_alignment));
    return AlignUp(virtual_address + static_cast<uint32_t>(bytes.size()), section_alignment);
  };
  uint32_t image_end = place(headers.sections[index], address, section);
  Put32(out, resource_directory + 4, static_cast<uint32_t>(section.size()));
  if (index + 1 < headers.sections.size()) {
    const Section& relocations = headers.sections[index + 1];
    Put32(out, relocation_directory, image_end);
    image_end = place(relocations, image_end,
                      file.subspan(relocations.raw_offset,
                                   std::min(relocations.raw_size, relocations.virtual_size)));
  }
  if (const size_t security = headers.Directory(kSecurityDirectory)) {
    Put32(out, security, 0);
    Put32(out, security + 4, 0);
  }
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

std::optional<std::u16string> VersionString(std::span<const uint8_t> data,
                                            std::u16string_view key) {
  // A node: length, value length, type (1: text), its key (NUL-terminated UTF-16), its value
  // and its children, each starting at a multiple of 4 bytes.
  struct Node {
    size_t end = 0, value = 0, children = 0;
    std::u16string key;
  };
  const auto read = [&](size_t at, size_t limit, Node& node) {
    if (at + 6 > limit) return false;
    node.end = at + GetLittleEndian16(&data[at]);
    if (node.end > limit || node.end < at + 6) return false;
    node.key.clear();
    size_t p = at + 6;
    for (; p + 2 <= node.end && GetLittleEndian16(&data[p]) != 0; p += 2) {
      node.key += static_cast<char16_t>(GetLittleEndian16(&data[p]));
    }
    node.value = AlignUp(static_cast<uint32_t>(p + 2), 4);
    const size_t value_bytes =
        GetLittleEndian16(&data[at + 2]) * (GetLittleEndian16(&data[at + 4]) == 1 ? 2u : 1u);
    node.children = AlignUp(static_cast<uint32_t>(node.value + value_bytes), 4);
    return true;
  };
  // The first child of `parent` whose key is `wanted` (any key when empty).
  const auto child = [&](const Node& parent, std::u16string_view wanted, Node& found) {
    for (size_t at = parent.children; read(at, parent.end, found);
         at = AlignUp(static_cast<uint32_t>(found.end), 4)) {
      if (wanted.empty() || found.key == wanted) return true;
    }
    return false;
  };
  Node root, strings, table, value;
  if (!read(0, data.size(), root) || root.key != u"VS_VERSION_INFO" ||
      !child(root, u"StringFileInfo", strings) || !child(strings, u"", table) ||
      !child(table, key, value)) {
    return std::nullopt;
  }
  std::u16string text;
  for (size_t p = value.value; p + 2 <= value.end && GetLittleEndian16(&data[p]) != 0; p += 2) {
    text += static_cast<char16_t>(GetLittleEndian16(&data[p]));
  }
  return text;
}

}  // namespace base::pe
