// zlib's crc32 for the installer, from a table of 1 KB (crc32_table.h), in place of zlib's
// own, whose tables for speed bring some 12 KB into the program. What reaches it here is
// little: the tails of the members' writes (install/crc32.cpp folds the rest where the
// processor can), the chunks of the window's small pictures, and the gzip path of inflate,
// which the installer's raw and zlib streams never take. Defined in the program, it takes
// the place of zlib's at link time, as terminate_handler.cpp does for the runtime's handler.
#include <zlib.h>

#include "app/crc32_table.h"

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;  // zlib's way of asking for the initial value
  return crc32_table::Crc32(static_cast<uint32_t>(crc), buf, len);
}
