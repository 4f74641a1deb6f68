#include "platform/system_library.h"

#include <utility>
#include <vector>

namespace platform {
namespace {

// Whether LoadLibraryExW understands LOAD_LIBRARY_SEARCH_SYSTEM32 in this process; set by
// RestrictDllSearch.
bool search_flags_understood = false;

}  // namespace

DllSearch RestrictDllSearch(bool use_search_flags) {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto set_default_directories =
      use_search_flags
          ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")))
          : nullptr;
  if (set_default_directories && set_default_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    search_flags_understood = true;
    return DllSearch::kSystemFolderOnly;
  }
  ::SetDllDirectoryW(L"");
  search_flags_understood = false;
  return DllSearch::kFullPaths;
}

std::wstring SystemFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return {};
    if (length < folder.size()) {
      folder.resize(length);
      break;
    }
    folder.resize(length);  // too small: `length` counts the terminating NUL
  }
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

HMODULE SystemLibrary(const wchar_t* name) {
  // The window's thread and an installation's worker thread may both ask.
  static SRWLOCK lock = SRWLOCK_INIT;
  ::AcquireSRWLockExclusive(&lock);
  struct Unlock {
    ~Unlock() { ::ReleaseSRWLockExclusive(&lock); }
  } unlock;
  static std::vector<std::pair<std::wstring, HMODULE>> loaded;  // a few DLLs; under the lock
  for (const auto& [known, module] : loaded) {
    if (known == name) return module;
  }
  // By full path either way; the flags decide where the DLL's own imports come from: the
  // system folder only, or (without the search flags) the DLL's folder first, which is the
  // system folder too.
  const std::wstring folder = SystemFolder();
  HMODULE module = nullptr;
  if (!folder.empty()) {
    const std::wstring path = folder + L"\\" + name;
    module = ::LoadLibraryExW(
        path.c_str(), nullptr,
        search_flags_understood ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  loaded.emplace_back(name, module);
  return module;
}

}  // namespace platform
