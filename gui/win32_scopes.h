// Scopes for the paired calls of window drawing: a window's DC (GetDC / ReleaseDC), a
// paint (BeginPaint / EndPaint) and a GDI object selected into a DC. Each undoes its call
// when the scope ends, also when an error leaves it. Windows only.
#pragma once

#include <windows.h>

namespace gui::win32 {

// GetDC / ReleaseDC: the client-area DC of `window`, or of the whole screen for a null
// window. `get()` is null when GetDC failed; nothing is released then.
class DcScope {
 public:
  explicit DcScope(HWND window = nullptr) : window_(window), dc_(::GetDC(window)) {}
  ~DcScope() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  DcScope(const DcScope&) = delete;
  DcScope& operator=(const DcScope&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// Selects a GDI object into a DC for the scope's lifetime. A null object selects nothing.
class SelectScope {
 public:
  SelectScope(HDC dc, HGDIOBJ object)
      : dc_(dc), old_(object ? ::SelectObject(dc, object) : nullptr) {}
  ~SelectScope() {
    if (old_) ::SelectObject(dc_, old_);
  }
  SelectScope(const SelectScope&) = delete;
  SelectScope& operator=(const SelectScope&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// BeginPaint / EndPaint.
class PaintScope {
 public:
  explicit PaintScope(HWND window) : window_(window), dc_(::BeginPaint(window, &paint_)) {}
  ~PaintScope() { ::EndPaint(window_, &paint_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC dc() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};

}  // namespace gui::win32
