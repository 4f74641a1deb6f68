// The fast CRC-32 must give zlib's value for every length, alignment and split.
#include "install/zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using install::Crc32;

// Gives the same bytes on every call, so a failing offset and size can be repeated.
std::vector<uint8_t> Bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 0x12345678;
  for (uint8_t& byte : bytes) {
    state = state * 1664525 + 1013904223;
    // The high byte is taken because the low bits of such a generator repeat after short periods.
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

uint32_t Zlib(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

TEST(Crc32Test, MatchesZlibForEveryLengthAndAlignment) {
  const std::vector<uint8_t> bytes = Bytes(1024);
  for (size_t offset = 0; offset < 16; ++offset) {
    // The size shrinks as the offset grows, so offset plus size stays within 700 of the 1024
    // bytes.
    for (size_t size = 0; size + offset <= 700; ++size) {
      ASSERT_EQ(Crc32(0, bytes.data() + offset, size), Zlib(bytes.data() + offset, size))
          << "offset " << offset << ", size " << size;
    }
  }
}

TEST(Crc32Test, ContinuesAcrossPieces) {
  const std::vector<uint8_t> bytes = Bytes(300000);
  const uint32_t whole = Zlib(bytes.data(), bytes.size());
  for (size_t piece : {1u, 63u, 64u, 100u, 16384u, 262144u}) {
    uint32_t crc = 0;
    // Each result is the start value of the next piece, as with zlib. The last piece may be
    // shorter: 300000 bytes in pieces of 262144 leave 37856.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      crc = Crc32(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(crc, whole) << "pieces of " << piece;
  }
}

TEST(Crc32Test, KnownValues) {
  const char* text = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), Zlib(zeros.data(), zeros.size()));
  // With size 0 the pointer must not be read, and the start value comes back.
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

}  // namespace
