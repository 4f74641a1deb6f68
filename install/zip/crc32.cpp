// CRC-32 (the value zlib's crc32 gives), carry-less-multiply folding where the processor
// has it: the output of every member passes through here, and folding 64 bytes at a time
// is several times faster than zlib's table-driven loop. Tested against zlib's crc32.
#include "install/zip/crc32.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define INSTALACE_CRC32_FOLDING 1
#endif

namespace install {
namespace {

#ifdef INSTALACE_CRC32_FOLDING

bool ProcessorCanFold() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

#define INSTALACE_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

INSTALACE_FOLDING_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// a·k (both 64-bit halves carried into 128 bits and added) + b.
INSTALACE_FOLDING_TARGET inline __m128i FoldInto(__m128i a, __m128i k, __m128i b) {
  __m128i low = _mm_clmulepi64_si128(a, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), b);
}

// Folds `size` bytes (a multiple of 16, at least 64) into the pre-inverted `crc`, with the
// bit-reflected constants for the polynomial 0xEDB88320 (x^n mod P for the fold distances,
// then a Barrett reduction to 32 bits).
INSTALACE_FOLDING_TARGET uint32_t Fold(uint32_t crc, const uint8_t* data, size_t size) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(data + 16), x3 = Load(data + 32), x4 = Load(data + 48);
  data += 64;
  size -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; size >= 64; data += 64, size -= 64) {
    x1 = FoldInto(x1, k, Load(data));
    x2 = FoldInto(x2, k, Load(data + 16));
    x3 = FoldInto(x3, k, Load(data + 32));
    x4 = FoldInto(x4, k, Load(data + 48));
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = FoldInto(x1, k, x2);
  x1 = FoldInto(x1, k, x3);
  x1 = FoldInto(x1, k, x4);
  for (; size >= 16; data += 16, size -= 16) x1 = FoldInto(x1, k, Load(data));

  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2r = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x2r);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

const bool kCanFold = ProcessorCanFold();

#endif

// The byte-at-a-time table, for the tail of a fold and for processors without carry-less
// multiplication: 1 KB where zlib's braided tables are 8.
constexpr std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
#ifdef INSTALACE_CRC32_FOLDING
  if (kCanFold && size >= 64) {
    const size_t folded = size & ~size_t{15};
    crc = ~Fold(~crc, data, folded);
    data += folded;
    size -= folded;
  }
#endif
  crc = ~crc;
  for (; size > 0; ++data, --size) crc = kTable[(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace install
