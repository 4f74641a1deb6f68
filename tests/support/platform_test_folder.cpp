#include "support/platform_test_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "platform/win32_handles.h"
#else
#include <filesystem>
#endif

namespace platform_test {

#ifdef _WIN32
namespace {

// `folder` is in extended form, so depth and length do not matter.
void RemoveBelow(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder link goes by itself: what it points to is not the test's to remove.
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveBelow(path);
      ::RemoveDirectoryW(path.c_str());
    } else {
      ::DeleteFileW(path.c_str());
    }
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
}

}  // namespace

bool RemoveTree(const std::string& folder) {
  // The test folders are absolute drive paths; the extended form lifts the length limit.
  std::string extended = "\\\\?\\" + folder;
  std::replace(extended.begin(), extended.end(), '/', '\\');
  const std::wstring wide = platform::Utf8ToWide(extended);
  RemoveBelow(wide);
  ::RemoveDirectoryW(wide.c_str());
  return ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}
#else
bool RemoveTree(const std::string& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return !std::filesystem::exists(folder, error);
}
#endif

}  // namespace platform_test
