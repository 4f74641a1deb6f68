// What runs when an exception escapes everything (it cannot here: start-up, every window
// procedure and the event loop catch all). The C++ runtime's default handler writes the
// exception's type, demangled, to the standard error stream, which a Windows GUI program
// does not have, and then aborts; it brings the whole demangler (about 45 KB) into the
// executable. This definition takes its place at link time and aborts the same way.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::abort();
}

}  // namespace __gnu_cxx
