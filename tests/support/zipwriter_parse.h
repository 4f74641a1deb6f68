// Reads a ZIP archive's bytes field by field, independently of the writer, so that tests
// can check every header the tools write. Only what the tools write is understood: a plain
// end record as the last 22 bytes, no zip64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zipwriter_test {

// The fields one header holds; the local header leaves made_by, internal, external and
// offset at zero.
struct Header {
  uint16_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, compressed_size = 0, uncompressed_size = 0;
  uint16_t extra_length = 0, comment_length = 0, disk_start = 0, internal = 0;
  uint32_t external = 0, offset = 0;
  std::string name;
};

struct Entry {
  Header central;
  Header local;                 // the local header at central.offset
  std::vector<uint8_t> stored;  // the bytes that follow the local header
  std::vector<uint8_t> data;    // stored bytes, inflated when the method is 8
};

struct Archive {
  uint16_t disk = 0, directory_disk = 0, entries_on_disk = 0, entries_total = 0;
  uint32_t directory_size = 0, directory_offset = 0;
  uint16_t comment_length = 0;
  std::vector<Entry> entries;
  uint32_t data_end = 0;  // where the last member's data ends
};

// Throws std::runtime_error when the bytes are not such an archive.
Archive ParseZip(const std::vector<uint8_t>& bytes);

// Raw deflate (no zlib header or trailer) of `data`, inflated; throws on bad data.
std::vector<uint8_t> InflateRaw(const std::vector<uint8_t>& data, size_t expected_size);

uint32_t Crc32(const std::vector<uint8_t>& data);

}  // namespace zipwriter_test
