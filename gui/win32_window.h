// Windows of the library's own classes: class registration, child-window creation, the
// window procedure that hands a window's messages to the object it belongs to, and hover
// tracking. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "gui/application.h"
#include "gui/metrics.h"

namespace gui::win32 {

// A window class of the program's own module.
struct WindowClass {
  const wchar_t* name;
  WNDPROC procedure;
  UINT style = 0;
  HBRUSH background = nullptr;  // null: the window paints its whole background itself
};

// Registers `window_class` with the arrow cursor, unless a class of its name is registered
// already (every form or control of a class shares one registration). Raises Exception
// when the system refuses the registration.
void RegisterWindowClass(const WindowClass& window_class);

// Creates a visible child window of `parent` at `bounds` with control id `id`, and gives it
// `font` unless that is null (without a repaint: the window is made before it is first shown);
// `parameter` reaches WM_NCCREATE as the creation parameter. Raises Exception when the window
// cannot be created.
HWND CreateChildWindow(const wchar_t* window_class, const std::wstring& text, DWORD style,
                       DWORD ex_style, const Rect& bounds, HWND parent, int id, HFONT font,
                       void* parameter = nullptr);

// From now on the messages of `window` no longer reach the object it belonged to
// (WindowProcFor); they go to DefWindowProcW.
inline void DetachWindow(HWND window) {
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

// The window procedure of a class whose every window belongs to one object of type T, given
// to CreateWindowExW as the creation parameter. At WM_NCCREATE the object's HWND member
// `Window` takes the window, and the object is kept in the window's GWLP_USERDATA; from then
// on each message goes to the member function `Handle(message, wparam, lparam)` through
// Dispatch, so no error leaves the procedure. Messages before WM_NCCREATE, after
// DetachWindow and after WM_NCDESTROY go to DefWindowProcW. Use it as
// `&WindowProcFor<TButton, &TButton::window_, &TButton::HandleMessage>`.
template <typename T, auto Window, auto Handle>
LRESULT CALLBACK WindowProcFor(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (auto* object = static_cast<T*>(create->lpCreateParams)) {
      object->*Window = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    }
  }
  auto* object = reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!object) return ::DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) DetachWindow(window);
  return Dispatch([&] { return (object->*Handle)(message, wparam, lparam); });
}

// Follows the mouse in and out of a window, for the hot look of a button: hand it the
// window's mouse messages, and read hot() when painting.
class HoverTracker {
 public:
  // On WM_MOUSEMOVE while not hot: hot, asks for WM_MOUSELEAVE and repaints the window.
  // On WM_MOUSELEAVE: not hot, and repaints. Other messages change nothing.
  void Follow(HWND window, UINT message);
  // The mouse is over the window.
  bool hot() const { return hot_; }

 private:
  bool hot_ = false;
};

}  // namespace gui::win32
