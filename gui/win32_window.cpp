#include "gui/win32_window.h"

#include "base/errors.h"
#include "platform/win32_handles.h"

namespace gui::win32 {

void RegisterWindowClass(const WindowClass& window_class) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW registered{};
  if (::GetClassInfoExW(instance, window_class.name, &registered)) return;
  WNDCLASSEXW fresh{};
  fresh.cbSize = sizeof(fresh);
  fresh.style = window_class.style;
  fresh.lpfnWndProc = window_class.procedure;
  fresh.hInstance = instance;
  fresh.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  fresh.hbrBackground = window_class.background;
  fresh.lpszClassName = window_class.name;
  if (!::RegisterClassExW(&fresh)) {
    throw Exception("Cannot register the window class " + platform::WideToUtf8(window_class.name));
  }
}

HWND CreateChildWindow(const wchar_t* window_class, const std::wstring& text, DWORD style,
                       DWORD ex_style, const Rect& bounds, HWND parent, int id, HFONT font,
                       void* parameter) {
  HWND window = ::CreateWindowExW(
      ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, bounds.left, bounds.top,
      bounds.width, bounds.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      ::GetModuleHandleW(nullptr), parameter);
  if (!window) {
    throw Exception("Cannot create a control of class " + platform::WideToUtf8(window_class));
  }
  if (font) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return window;
}

void HoverTracker::Follow(HWND window, UINT message) {
  // A leave request is used up once WM_MOUSELEAVE arrives, so it is made anew at each entry.
  // Testing `hot_` keeps further moves from repainting the window.
  if (message == WM_MOUSEMOVE && !hot_) {
    hot_ = true;
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
    ::TrackMouseEvent(&track);
    ::InvalidateRect(window, nullptr, FALSE);
  } else if (message == WM_MOUSELEAVE) {
    hot_ = false;
    ::InvalidateRect(window, nullptr, FALSE);
  }
}

}  // namespace gui::win32
