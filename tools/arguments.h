// The command-line arguments of a tool, after the program's name, as UTF-8 (Windows hands
// them over as UTF-16 through wmain).
#pragma once

#include <string>
#include <vector>

#include "base/text.h"

namespace tools {

#ifdef _WIN32
inline std::vector<std::string> Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(base::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return args;
}
#else
inline std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

}  // namespace tools
