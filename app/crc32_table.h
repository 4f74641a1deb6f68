// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF: the value zlib's crc32 gives) a byte at a time, from one table of 256 entries
// made at compile time. Small rather than fast: the installer's bulk CRC folds 64 bytes at a
// time (install/crc32.h), and this serves what is left (zlib_crc32.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc32_table {

inline constexpr std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

// Continues `crc` (0 to start) over `size` bytes.
inline uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace crc32_table
