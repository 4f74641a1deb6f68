// Helpers of the installation tests that run under Wine against the real services: the
// temporary folder, reading and writing a file, polling with a deadline. (Scratch folders:
// zip_test::ScratchFolder; text at the Windows call: platform::Utf8ToWide, WideToUtf8.)
#pragma once

#include "platform/win32_api.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/win32_handles.h"

namespace install_test {

// The value of an environment variable of this process; empty when unset.
inline std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH * 4);
  return length > 0 && length < MAX_PATH * 4 ? std::wstring(buffer, length) : std::wstring();
}

// Points TEMP of this process at a folder of the test's own (created here), so that tests
// running side by side do not share the temporary archive; the old value comes back at the
// end.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::wstring& folder) : old_(Environment(L"TEMP")) {
    CreateDirectoryW(folder.c_str(), nullptr);
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
  }
  ~TemporaryFolderOverride() {
    SetEnvironmentVariableW(L"TEMP", old_.empty() ? nullptr : old_.c_str());
  }
  TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
  TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

 private:
  std::wstring old_;
};

// The whole content of a file; nullopt when it cannot be opened.
inline std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[16384];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    content.append(buffer, read);
  }
  CloseHandle(file);
  return content;
}

inline bool WriteWholeFile(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  CloseHandle(file);
  return ok;
}

// True when something (file or folder) exists at the path.
inline bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls `done` every 100 ms until it holds or `timeout` has passed; the last result.
inline bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    ::Sleep(100);
  }
  return true;
}

}  // namespace install_test
