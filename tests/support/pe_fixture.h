// A small 64-bit program file made in code, for the resource section writer's tests and
// fuzz target: three sections, .text, .rsrc (an empty resource directory) and .reloc, laid
// out as the linker lays them out.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_order.h"

namespace pe_test {

inline void Put32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  base::PutLittleEndian32(&file[at], value);
}
inline uint32_t Get32(const std::vector<uint8_t>& file, size_t at) {
  return base::GetLittleEndian32(&file[at]);
}

inline constexpr uint32_t kTextAddress = 0x1000, kResourceAddress = 0x2000,
                          kRelocationAddress = 0x3000;

// A 64-bit program of three sections, .text, .rsrc (an empty resource directory) and
// .reloc, laid out as the linker lays them out: headers in 0x400 bytes, raw data at
// multiples of 0x200, sections at multiples of 0x1000.
struct Program {
  static constexpr size_t kPe = 0x80, kOptional = kPe + 24, kDirectories = kOptional + 112,
                          kTable = kOptional + 240;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0xA00);

  explicit Program(bool relocations_last = true) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, kPe);
    Put32(bytes, kPe, 0x4550);
    base::PutLittleEndian16(&bytes[kPe + 4], 0x8664);
    base::PutLittleEndian16(&bytes[kPe + 6], 3);
    base::PutLittleEndian16(&bytes[kPe + 20], 240);
    base::PutLittleEndian16(&bytes[kOptional], 0x20B);
    Put32(bytes, kOptional + 32, 0x1000);
    Put32(bytes, kOptional + 36, 0x200);
    Put32(bytes, kOptional + 56, 0x4000);
    Put32(bytes, kOptional + 60, 0x400);
    Put32(bytes, kOptional + 108, 16);
    Put32(bytes, kDirectories + 2 * 8, kResourceAddress);
    Put32(bytes, kDirectories + 2 * 8 + 4, 16);
    Put32(bytes, kDirectories + 5 * 8, relocations_last ? kRelocationAddress : 0);
    Put32(bytes, kDirectories + 5 * 8 + 4, 12);
    Section(0, ".text", kTextAddress, 0x40, 0x400, 0x60000020);
    Section(1, ".rsrc", kResourceAddress, 16, 0x600, 0xC0000040);
    Section(2, relocations_last ? ".reloc" : ".data", kRelocationAddress, 12, 0x800, 0x42000040);
    for (size_t i = 0; i < 0x40; ++i) bytes[0x400 + i] = static_cast<uint8_t>(0x90 + i);
    for (size_t i = 0; i < 12; ++i) bytes[0x800 + i] = static_cast<uint8_t>(0xA0 + i);
  }

  void Section(int index, const char* name, uint32_t address, uint32_t size, uint32_t raw,
               uint32_t characteristics) {
    const size_t at = kTable + 40 * index;
    for (size_t i = 0; name[i]; ++i) bytes[at + i] = static_cast<uint8_t>(name[i]);
    Put32(bytes, at + 8, size);
    Put32(bytes, at + 12, address);
    Put32(bytes, at + 16, 0x200);
    Put32(bytes, at + 20, raw);
    Put32(bytes, at + 36, characteristics);
  }
  static size_t Header(int index) { return kTable + 40 * index; }
};

}  // namespace pe_test
