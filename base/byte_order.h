// Integers in byte buffers: little-endian, as ZIP records, bitmaps and icon directories
// store them, and big-endian, as PNG files do.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace base {

constexpr uint16_t GetLittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint32_t GetLittleEndian32(const uint8_t* p) {
  return GetLittleEndian16(p) | static_cast<uint32_t>(GetLittleEndian16(p + 2)) << 16;
}

constexpr uint64_t GetLittleEndian64(const uint8_t* p) {
  return GetLittleEndian32(p) | static_cast<uint64_t>(GetLittleEndian32(p + 4)) << 32;
}

constexpr uint32_t GetBigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

constexpr void PutLittleEndian16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

constexpr void PutLittleEndian32(uint8_t* p, uint32_t value) {
  PutLittleEndian16(p, static_cast<uint16_t>(value));
  PutLittleEndian16(p + 2, static_cast<uint16_t>(value >> 16));
}

constexpr void PutLittleEndian64(uint8_t* p, uint64_t value) {
  PutLittleEndian32(p, static_cast<uint32_t>(value));
  PutLittleEndian32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Appends `value` to `out`, least significant byte first.
inline void AppendLittleEndian16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Appends UTF-16 text as little-endian code units (the form of .reg files and registry
// string data), without a terminator.
inline void AppendUtf16LittleEndian(std::vector<uint8_t>& out, std::u16string_view text) {
  for (char16_t unit : text) AppendLittleEndian16(out, unit);
}

inline void AppendLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
  AppendLittleEndian16(out, static_cast<uint16_t>(value));
  AppendLittleEndian16(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace base
