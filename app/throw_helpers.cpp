// How the C++ library reports a misuse it detects (an index past the end of a string, a
// size beyond what a container can hold, an allocation that fails). Its own helpers throw
// std::out_of_range and its kin, whose messages are copy-on-write strings of the library's
// old ABI: referring to them brings that whole string implementation, the formatting of
// their messages and more, about 25 KB, into the executable. These definitions take their
// place at link time. Allocation and type failures throw the library's own small types; the
// others throw the program's Exception with the library's message text, so that the error
// box shows it as it would show any standard error (nothing here catches these types by
// name). The format of __throw_out_of_range_fmt is shown as it is, without its values.
#include <exception>
#include <new>
#include <typeinfo>

#include "base/errors.h"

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
