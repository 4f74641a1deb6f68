// The resources of a Windows program file (PE/COFF), read and written as bytes on any
// system: the installer writes its restorer as its own file without the payloads, and the
// builder stamps an author's payloads and identity into the installer without payloads.
// Both give the same bytes on Windows and Linux, which the system's own resource update
// (UpdateResourceW) does not: it lays the section out its own way, and Wine's differs.
//
// What is rewritten: the resource section alone, placed at a page boundary of the file (so
// that a loader can map it rather than copy it) at the virtual address it had; sections
// behind it may only be the base relocations, which move up behind the new resources. The
// section table, the data directories, SizeOfInitializedData, SizeOfImage and the checksum
// follow. A signature (the certificate table) and anything else behind the last section are
// dropped: they would not hold for the new bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/program_file.h"

namespace base::pe {

// A resource's type or name: a text (UTF-16, as stored) or, when `text` is empty, the
// number `id`.
struct ResourceKey {
  std::u16string text;
  uint16_t id = 0;
  bool operator==(const ResourceKey&) const = default;
};

struct Resource {
  ResourceKey type, name;
  uint16_t language = 0;
  std::span<const uint8_t> data;  // not owned: in the file read, or the caller's buffer
};

// The resources of the program `file`, in the order of its resource directory (the data
// spans point into `file`). nullopt when `file` is not a program whose resource directory
// can be read; any bytes may be passed.
std::optional<std::vector<Resource>> ReadResources(std::span<const uint8_t> file);

// Whether `resource` is of `type` and named `name` (ASCII, letter case not counted, as the
// system's lookups compare names).
bool Is(const Resource& resource, uint16_t type, std::string_view name);

// Puts `resources` into the order a resource directory keeps (types, then names, then
// languages; texts before numbers, texts by their UTF-16 units, numbers ascending), which
// WithResources expects. Entries of the same type, name and language keep their order.
void SortResources(std::vector<Resource>& resources);

// `file` with its resource section rebuilt to hold `resources` (in directory order, see
// SortResources; no two with the same type, name and language), as described above, the
// directory at the section's start. Empty when `file` is not such a program, its sections
// are not laid out so (a section other than the base relocations behind the resources), or
// `resources` are not in order.
std::vector<uint8_t> WithResources(std::span<const uint8_t> file,
                                   const std::vector<Resource>& resources);

// An installer and its restorer, as the builder makes them.
struct Stamped {
  std::vector<uint8_t> installer, restorer;
};

// The installer: `file` with `kept` and `added` as its resources, and the restorer: `file`
// with `kept` alone, as WithResources writes it. The installer's resource section begins
// with the restorer's, byte for byte; behind it lie a directory of every
// resource (the kept ones where the restorer's part holds them), the added data, and the resource
// RESTORER, the recipe (base/program_file.h) that makes the restorer from the installer's own
// bytes. Both lists in directory order, neither holding RESTORER. nullopt where WithResources is
// empty.
std::optional<Stamped> WithPayloads(std::span<const uint8_t> file,
                                    const std::vector<Resource>& kept,
                                    const std::vector<Resource>& added);

}  // namespace base::pe
