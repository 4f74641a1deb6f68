// The DLLs the program loads itself come from the system folder, on a loader that knows the
// search flags (Windows 8 on, or Vista/7 with KB2533623) and on one that does not.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system_library.h"

namespace {

using platform::DllSearch;

std::wstring ModuleFolder(HMODULE module) {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A system DLL that this process has not loaded yet, so that loading it shows where the
// search finds it.
const wchar_t* UnloadedSystemDll() {
  for (const wchar_t* name : {L"msimg32.dll", L"mpr.dll", L"wtsapi32.dll", L"dbghelp.dll",
                              L"netapi32.dll", L"winmm.dll", L"version.dll", L"usp10.dll"}) {
    if (!::GetModuleHandleW(name)) return name;
  }
  return nullptr;
}

TEST(DllSearch, SystemLibrariesComeFromTheSystemFolderWithAndWithoutSearchFlags) {
  const std::wstring system = platform::SystemFolder();
  ASSERT_FALSE(system.empty());
  const bool loader_has_flags =
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories") != nullptr;
  struct Case {
    const char* name;
    bool use_search_flags;
    DllSearch expected;
  };
  const Case cases[] = {
      // The way taken where SetDefaultDllDirectories is missing: full paths.
      {"without the search flags", false, DllSearch::kFullPaths},
      {"with them where the loader has them", true,
       loader_has_flags ? DllSearch::kSystemFolderOnly : DllSearch::kFullPaths},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const wchar_t* dll = UnloadedSystemDll();
    ASSERT_NE(dll, nullptr) << "every candidate DLL is loaded already";
    EXPECT_EQ(platform::RestrictDllSearch(c.use_search_flags), c.expected);
    const HMODULE module = platform::SystemLibrary(dll);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    EXPECT_TRUE(SameFolder(ModuleFolder(module), system));
    EXPECT_EQ(platform::SystemLibrary(dll), module) << "kept loaded, loaded once";
    EXPECT_EQ(platform::SystemLibrary(L"instalace-no-such-library.dll"), nullptr);
  }
}

}  // namespace
