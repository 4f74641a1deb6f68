// Writes ZIP archives in memory: the payloads' exact shape by default, with knobs that let
// tests build unusual or broken archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zipwriter {

struct Member {
  std::string name;
  std::vector<uint8_t> data;   // uncompressed content
  uint16_t dos_date = 0x2121;  // 1996-09-01 unless set
  uint16_t dos_time = 0;
  bool text = false;  // internal attribute 1
  // The shape of the payloads; tests change these to build other archives.
  uint16_t method = 8;            // 0 stored, 8 deflate; others stored as-is
  int level = 9;                  // deflate: zlib level 0..9 (9, the payloads', by default)
  int strategy = 0;               // deflate: zlib strategy (Z_FILTERED 1, Z_HUFFMAN_ONLY 2, ...)
  uint16_t flags = 0x0800;        // general-purpose flags, local and central
  uint16_t version_made_by = 22;  // high byte: host system (0 MS-DOS/FAT)
  uint16_t version_needed = 20;
  uint32_t external_attributes = 0x20;
  std::optional<uint32_t> crc_override;  // stored CRC-32 instead of the real one
};

// The archive bytes: local headers and data in member order, the central directory, and
// the end record as the last 22 bytes; no extra fields or comments.
std::vector<uint8_t> WriteZip(const std::vector<Member>& members);

// DOS date and time fields from calendar values (seconds are stored halved).
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

}  // namespace zipwriter
