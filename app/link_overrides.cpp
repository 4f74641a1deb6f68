// Definitions that take the place of the runtime libraries' own at link time, each to keep
// something large out of the installer that it would never use. Programs that want the
// libraries' own (the tests, the tools) do not link this file.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#include "base/errors.h"
#include "install/zip/crc32.h"

// ---- the terminate handler ------------------------------------------------------------------

// What runs when an exception escapes everything (it cannot here: start-up, every window
// procedure and the event loop catch all). The C++ runtime's default handler writes the
// exception's type, demangled, to the standard error stream, which a Windows GUI program
// does not have, and then aborts; it brings the whole demangler (about 45 KB) into the
// executable. This definition takes its place at link time and aborts the same way.
namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::abort();
}

}  // namespace __gnu_cxx

// ---- the C++ library's misuse reporters ---------------------------------------------------

// How the C++ library reports a misuse it detects (an index past the end of a string, a
// size beyond what a container can hold, an allocation that fails). Its own helpers throw
// std::out_of_range and its kin, whose messages are copy-on-write strings of the library's
// old ABI: referring to them brings that whole string implementation, the formatting of
// their messages and more, about 25 KB, into the executable. These definitions take their
// place at link time. Allocation and type failures throw the library's own small types; the
// others throw the program's Exception with the library's message text, so that the error
// box shows it as it would show any standard error (nothing here catches these types by
// name). The format of __throw_out_of_range_fmt is shown as it is, without its values.
namespace std {

void __throw_bad_alloc() {
  throw bad_alloc();
}
void __throw_bad_array_new_length() {
  throw bad_array_new_length();
}
void __throw_bad_cast() {
  throw bad_cast();
}
void __throw_bad_typeid() {
  throw bad_typeid();
}
void __throw_bad_exception() {
  throw bad_exception();
}
void __throw_logic_error(const char* message) {
  throw Exception(message);
}
void __throw_domain_error(const char* message) {
  throw Exception(message);
}
void __throw_invalid_argument(const char* message) {
  throw Exception(message);
}
void __throw_length_error(const char* message) {
  throw Exception(message);
}
void __throw_out_of_range(const char* message) {
  throw Exception(message);
}
void __throw_out_of_range_fmt(const char* format, ...) {
  throw Exception(format);
}
void __throw_runtime_error(const char* message) {
  throw Exception(message);
}
void __throw_range_error(const char* message) {
  throw Exception(message);
}
void __throw_overflow_error(const char* message) {
  throw Exception(message);
}
void __throw_underflow_error(const char* message) {
  throw Exception(message);
}

}  // namespace std

// ---- zlib's crc32 ---------------------------------------------------------------------------

// zlib's crc32, for the installer only: raw inflate never computes a checksum, but inflate
// names crc32 for the gzip format, which would link zlib's 8 KB of tables in. The program's
// own CRC-32 (install/zip/crc32.h) gives the same values. Programs that use zlib's crc32 as an
// independent check (the tests) link zlib's own.
extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  return install::Crc32(static_cast<uint32_t>(crc), buf, len);
}

// ---- zlib's adler32 -------------------------------------------------------------------------

// zlib's adler32, for the installer only: it is the zlib format's checksum, which raw inflate
// never computes, but inflate names it, which would link zlib's unrolled version (2 KB) in.
// The same value from a plain loop.
extern "C" uLong adler32(uLong adler, const Bytef* buf, uInt len) {
  if (!buf) return 1;
  uLong a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
  for (; len > 0; --len, ++buf) {
    a = (a + *buf) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}
