// extract: a command-line harness for the installer's archive extraction.
//   extract ARCHIVE TARGET
// Runs ExtractArchive against the system's services. On failure prints the error's message
// alone on stderr and exits 1; wrong usage prints the usage and exits 2; else exits 0.
#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "install/payload.h"
#include "platform/os_services.h"
#include "tools/tool_main.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr const char* kUsage =
    "usage: extract ARCHIVE TARGET\n"
    "Extracts every member of the ZIP archive ARCHIVE below the folder TARGET, as the\n"
    "installer does.\n";

// The message's exact UTF-8 bytes and one "\n"; on a Windows console, as UTF-16 so that
// it reads correctly there.
void PrintError(const std::string& message) {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::u16string wide = base::Utf8ToUtf16(message + "\n");
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int ToolMain(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].empty() || args[1].empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    install::ExtractArchive(platform::SystemServices(), args[0], args[1]);
    return 0;
  } catch (const Exception& e) {
    PrintError(e.Message());
    return 1;
  } catch (const std::exception& e) {  // out of memory and the like: still a failure
    PrintError(e.what());
    return 1;
  }
}
