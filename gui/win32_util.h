// Thin Win32 helpers for the window library: resolution and default font of a monitor, GDI
// ownership and drawing of RGBA images. The scopes for paired drawing calls come with it
// (win32_scopes.h). Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/png.h"
#include "gui/win32_scopes.h"
#include "platform/system_library.h"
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

// The PPI this system-DPI-aware program is given on every monitor: the screen's LOGPIXELSY
// (96 when unknown). No shell library is needed for it.
int SystemPpi();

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

// The icon of the icon group `group` in `module` at `size` pixels square, owned by the
// caller; null when the group is missing. Windows picks the group's image that suits the
// size. A PNG image of at most kLargestDecodedIconSide pixels is decoded here and scaled to
// the size when it differs: Windows' own loader would bring in its imaging component for
// it, which costs more at start-up than decoding a small picture. Bitmap images, larger
// ones and any this decoder refuses are Windows' to load.
inline constexpr uint32_t kLargestDecodedIconSide = 256;
UniqueIcon LoadIconOfModule(HMODULE module, const wchar_t* group, int size);
// The same from the program's own module.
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
