// TSpeedButton: a window of its own class that draws a push button with a glyph, presses
// on the mouse alone and never takes the focus.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "gui/bitmap.h"
#include "gui/controls.h"
#include "gui/win32_window.h"
#include "platform/win32_handles.h"

namespace gui {

namespace {
constexpr wchar_t kSpeedButtonClass[] = L"TSpeedButton";
}

TSpeedButton::TSpeedButton(TForm& form, const LayoutObject& layout)
    : TControl(form, layout),
      glyph_resource_(layout.Word("Glyph", "")),
      num_glyphs_(std::max(1, layout.Number("NumGlyphs", 1))),
      on_click_name_(layout.Word("OnClick", "")) {}

void TSpeedButton::CreateWindowIn(HWND parent) {
  win32::RegisterWindowClass(
      {kSpeedButtonClass,
       &win32::WindowProcFor<TSpeedButton, &TSpeedButton::window_, &TSpeedButton::HandleMessage>,
       CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS});
  // The glyph for every state but disabled; the disabled one is made when first drawn (the
  // window is disabled only while it is busy).
  if (const auto image = DecodeGlyph()) {
    glyph_width_ = static_cast<int>(image->width);
    glyph_height_ = static_cast<int>(image->height);
    glyph_ = win32::CreateAlphaBitmap(*image);
  }
  window_ =
      win32::CreateChildWindow(kSpeedButtonClass, L"", 0, 0, bounds_, parent, id_, nullptr, this);
}

std::optional<RgbaImage> TSpeedButton::DecodeGlyph(bool disabled) const {
  if (glyph_resource_.empty() || (disabled && num_glyphs_ < 2)) return std::nullopt;
  const auto bytes = win32::RcData(platform::Utf8ToWide(glyph_resource_).c_str());
  const std::optional<RgbaImage> image = bytes ? DecodeGlyphBitmap(*bytes) : std::nullopt;
  if (!image) return std::nullopt;
  // The images stand side by side: the first serves every state but disabled, the second,
  // when there is one, the disabled state.
  const uint32_t width = image->width / static_cast<uint32_t>(num_glyphs_);
  return Crop(*image, disabled ? width : 0, 0, width, image->height);
}

void TSpeedButton::SetEnabled(bool enabled) {
  TControl::SetEnabled(enabled);
  if (window_) ::InvalidateRect(window_, nullptr, FALSE);
}

void TSpeedButton::SetAccessibleName(std::string_view name) {
  ::SetWindowTextW(window_, platform::Utf8ToWide(name).c_str());
}

void TSpeedButton::SetHint(std::string_view hint) {
  hint_ = platform::Utf8ToWide(hint);
}

void TSpeedButton::ShowHintFrom(const MSG& mouse_move) {
  // Made when the mouse first comes, not with the window: start-up stays as quick.
  tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, ::GetParent(window_),
                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!tooltip_) return;  // a button without a tooltip still works
  // The tool is the button's whole window; the tooltip follows its mouse by subclassing it,
  // from the next move on.
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = ::GetParent(window_);
  tool.uId = reinterpret_cast<UINT_PTR>(window_);
  tool.lpszText = hint_.data();
  ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&mouse_move));
}

LRESULT TSpeedButton::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND self = window_;  // set from WM_NCCREATE on
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETOBJECT:
      // Screen readers' proxies take the button for one of the system's push buttons (index
      // 2 of their classes, "Button"): the role push button, the window text as its name,
      // and BM_CLICK as its default action.
      if (static_cast<DWORD>(lparam) == static_cast<DWORD>(OBJID_QUERYCLASSNAMEIDX)) {
        return 65536 + 2;
      }
      break;
    case BM_CLICK:
      if (::IsWindowEnabled(self) && on_click_) on_click_();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!::IsWindowEnabled(self)) return 0;
      // Never takes the focus: no SetFocus, only the capture for the press.
      ::SetCapture(self);
      captured_ = true;
      inside_ = true;
      ::InvalidateRect(self, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (!tooltip_ && !hint_.empty()) ShowHintFrom(MSG{self, message, wparam, lparam, 0, {}});
      hover_.Follow(self, message);
      if (captured_) {
        RECT client;
        ::GetClientRect(self, &client);
        const POINT point{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        const bool inside = ::PtInRect(&client, point) != FALSE;
        if (inside != inside_) {
          inside_ = inside;
          ::InvalidateRect(self, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!captured_) return 0;
      const bool clicked = inside_;
      captured_ = false;
      inside_ = false;
      ::ReleaseCapture();
      ::InvalidateRect(self, nullptr, FALSE);
      ::UpdateWindow(self);
      if (clicked && on_click_) on_click_();
      return 0;
    }
    case WM_MOUSELEAVE:
      hover_.Follow(self, message);
      return 0;
    case WM_CAPTURECHANGED:
      if (captured_) {
        captured_ = false;
        inside_ = false;
        ::InvalidateRect(self, nullptr, FALSE);
      }
      return 0;
  }
  return ::DefWindowProcW(self, message, wparam, lparam);
}

void TSpeedButton::Paint() {
  win32::PaintScope paint(window_);
  HDC dc = paint.dc();
  RECT rect;
  ::GetClientRect(window_, &rect);
  const bool pressed = captured_ && inside_;
  const bool disabled = !::IsWindowEnabled(window_);
  const win32::PushButtonState state = disabled       ? win32::PushButtonState::kDisabled
                                       : pressed      ? win32::PushButtonState::kPressed
                                       : hover_.hot() ? win32::PushButtonState::kHot
                                                      : win32::PushButtonState::kNormal;
  if (!win32::DrawThemedPushButton(window_, dc, rect, state)) {
    ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
    ::DrawFrameControl(
        dc, &rect, DFC_BUTTON,
        DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0) | (disabled ? DFCS_INACTIVE : 0));
  }
  if (disabled && !disabled_glyph_ && !disabled_glyph_tried_) {
    disabled_glyph_tried_ = true;
    if (const auto image = DecodeGlyph(true)) disabled_glyph_ = win32::CreateAlphaBitmap(*image);
  }
  HBITMAP glyph = disabled && disabled_glyph_ ? disabled_glyph_.get() : glyph_.get();
  if (glyph) {
    // Always at its own size, in the middle of the button.
    const int shift = pressed ? 1 : 0;
    const int x = (rect.right - glyph_width_) / 2 + shift;
    const int y = (rect.bottom - glyph_height_) / 2 + shift;
    win32::DrawAlphaBitmap(dc, glyph, x, y, glyph_width_, glyph_height_);
  }
}

}  // namespace gui
