// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF): the value zlib's crc32 gives, computed faster where the processor allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace install {

// Continues `crc` (0 to start) over `size` bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace install
