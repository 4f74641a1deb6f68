// System DLLs the program loads itself, at run time and from the system folder only: those
// that are not needed to show the window (the shell, COM) and functions that not every
// supported Windows has. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// How DLLs that the program loads itself are looked for.
enum class DllSearch {
  kSystemFolderOnly,  // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) took effect
  kFullPaths,         // the loader lacks the search flags: DLLs go by their full paths
};

// Takes the program's own folder and the current folder out of the DLL search, before
// anything loads a DLL. SetDefaultDllDirectories exists from Windows 8 on and on Vista and 7
// only with update KB2533623, so it is looked up, never imported (an import of it would
// keep the program from starting there at all). Without it the current folder leaves the
// search (SetDllDirectoryW(L"")) and SystemLibrary loads by full path in the system folder,
// since LoadLibraryExW refuses the search flags too. `use_search_flags` false takes that
// way on any system (for tests).
DllSearch RestrictDllSearch(bool use_search_flags = true);

// A DLL from the system folder only (never the program's folder or the current one), kept
// loaded for the life of the process. Null when it is missing. Any thread may ask.
HMODULE SystemLibrary(const wchar_t* name);

// The system folder (GetSystemDirectoryW), without a trailing separator.
std::wstring SystemFolder();

// The full path of the program's own executable (GetModuleFileNameW, of any length).
std::wstring ProgramPath();

// A function of a system DLL, or null.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = SystemLibrary(library);
  return module
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
             : nullptr;
}

}  // namespace platform
