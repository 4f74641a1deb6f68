// The builder's system side on Windows: the output written with Win32 calls (the system's
// own words for a failure, such as a full disk), the carried installer from the resource
// INSTALLER, and a box for the outcome of a dropped folder.
#include "platform/win32_api.h"

#include <string>

#include "base/ascii.h"
#include "base/text.h"
#include "platform/win32_handles.h"
#include "tools/builder/builder.h"

namespace builder {
namespace {

// The system's words for `error`, without the full stop at their end (a clause follows).
std::string SystemText(DWORD error) {
  std::string text = platform::SystemErrorText(error);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The folder form's console is the builder's own when Explorer started it for a dropped
// folder: then it only shows an empty window beside the box.
void HideOwnConsole() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::ShowWindow(::GetConsoleWindow(), SW_HIDE);
}

}  // namespace

void WriteWhole(const std::string& path, std::span<const uint8_t> bytes) {
  const std::wstring target = platform::Utf8ToWide(path);
  const std::wstring partial = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".part";
  const auto fail = [&](DWORD error) {
    ::DeleteFileW(partial.c_str());
    throw Failure(kExitWriteFailed, "cannot write " + path + ": " + SystemText(error));
  };
  const HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(::GetLastError());
  for (size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      const DWORD error = wrote == 0 && ::GetLastError() == 0 ? ERROR_DISK_FULL : ::GetLastError();
      ::CloseHandle(file);
      fail(error);
    }
    done += wrote;
  }
  if (!::FlushFileBuffers(file)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    fail(error);
  }
  ::CloseHandle(file);
  if (!::MoveFileExW(partial.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail(::GetLastError());
  }
}

bool SameFileName(const std::string& a, const std::string& b) {
  return base::EqualsIgnoringAsciiCase(a, b);
}

void ShowOutcome(const std::string& text, bool failed) {
  HideOwnConsole();
  ::MessageBoxW(nullptr, platform::Utf8ToWide(text).c_str(), L"Instalace 1080 / 4K \u2013 builder",
                MB_OK | MB_SETFOREGROUND | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace builder
