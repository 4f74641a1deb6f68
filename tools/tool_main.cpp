/*
 * Gathers the command-line arguments without the program's name, as UTF-8 strings, and returns
 * ToolMain's result as exit code.
 */
#include "tools/tool_main.h"

#include "base/text.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(base::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return ToolMain(args);
}
#else
int main(int argc, char** argv) {
  return ToolMain(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
