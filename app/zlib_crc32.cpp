// zlib's crc32, for the installer only: raw inflate never computes a checksum, but inflate
// names crc32 for the gzip format, which would link zlib's 8 KB of tables in. The program's
// own CRC-32 (install/crc32.h) gives the same values. Programs that use zlib's crc32 as an
// independent check (the tests) link zlib's own.
#include <zlib.h>

#include "install/zip/crc32.h"

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  return install::Crc32(static_cast<uint32_t>(crc), buf, len);
}
