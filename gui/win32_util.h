// Thin Win32 helpers for the window library: system DLLs loaded at run time, resolution
// and default font of a monitor, GDI ownership and drawing of RGBA images. The scopes for
// paired drawing calls come with it (win32_scopes.h). Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/png.h"
#include "gui/win32_scopes.h"
#include "platform/win32_handles.h"

namespace gui::win32 {

inline void DeleteFontHandle(HFONT font) {
  ::DeleteObject(font);
}
inline void DeleteBitmapHandle(HBITMAP bitmap) {
  ::DeleteObject(bitmap);
}
inline void DeleteDcHandle(HDC dc) {
  ::DeleteDC(dc);
}
inline void DestroyIconHandle(HICON icon) {
  ::DestroyIcon(icon);
}
using UniqueFont = platform::UniqueAny<HFONT, &DeleteFontHandle>;
using UniqueBitmap = platform::UniqueAny<HBITMAP, &DeleteBitmapHandle>;
using UniqueDc = platform::UniqueAny<HDC, &DeleteDcHandle>;
using UniqueIcon = platform::UniqueAny<HICON, &DestroyIconHandle>;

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
// loaded for the life of the process. Null when it is missing.
HMODULE SystemLibrary(const wchar_t* name);

// The system folder (GetSystemDirectoryW), without a trailing separator.
std::wstring SystemFolder();

// A function of a system DLL, or null.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = SystemLibrary(library);
  return module
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
             : nullptr;
}

// The effective PPI of `monitor` (GetDpiForMonitor from shcore), else the screen's
// LOGPIXELSY.
int MonitorPpi(HMONITOR monitor);

// The platform's default font (the system's message font) at `ppi`.
UniqueFont CreateDefaultFont(int ppi);

// The size of `text` drawn single-line in `font`, with "&" marking an access key.
SIZE MeasureText(HFONT font, std::wstring_view text);
// The height of a line of text in `font` (tmHeight).
int TextHeight(HFONT font);

// The bytes of the RCDATA resource `name` in the program's own module.
std::optional<std::span<const uint8_t>> RcData(const wchar_t* name);

// A 32-bit top-down DIB section holding `image` premultiplied, for AlphaBlend.
UniqueBitmap CreateAlphaBitmap(const RgbaImage& image);
// Draws a bitmap from CreateAlphaBitmap at `x`, `y` with its alpha.
void DrawAlphaBitmap(HDC dc, HBITMAP bitmap, int x, int y, int width, int height);

// The icon of the program's icon group `group` at `size` pixels square, owned by the caller.
// Null when the group is missing.
UniqueIcon LoadProgramIcon(const wchar_t* group, int size);

// The visual state of a push button (DrawThemedPushButton maps each, in this order, to a
// theme state).
enum class PushButtonState { kNormal, kHot, kPressed, kDisabled, kDefaulted };
// Draws a push button's background in the current visual style (uxtheme, loaded at run
// time). False when no style is active; the caller then draws the classic frame.
bool DrawThemedPushButton(HWND window, HDC dc, const RECT& rect, PushButtonState state);

// The text of a window.
std::wstring WindowText(HWND window);

}  // namespace gui::win32
