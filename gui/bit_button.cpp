// TBitBtn: an owner-drawn "Button" with a glyph left of its caption, in the visual style
// when one is active, with the hot look while the mouse is over it.
#include <windows.h>

#include <commctrl.h>

#include <cwctype>

#include "gui/bitmap.h"
#include "gui/controls.h"
#include "gui/form.h"
#include "gui/win32_window.h"
#include "base/text.h"
#include "platform/win32_handles.h"

namespace gui {

namespace {

// True when `window` is an owner-drawn push button, as every TBitBtn is.
bool IsOwnerDrawnButton(HWND window) {
  wchar_t window_class[16] = {};
  return ::GetClassNameW(window, window_class, 16) && ::lstrcmpiW(window_class, L"Button") == 0 &&
         (::GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW;
}

// The push button's frame without a visual style.
void DrawClassicFace(HDC dc, RECT rect, bool looks_default, bool pressed) {
  ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
  if (looks_default) {
    ::FrameRect(dc, &rect, ::GetSysColorBrush(COLOR_WINDOWFRAME));
    ::InflateRect(&rect, -1, -1);
  }
  if (pressed) {
    ::FrameRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    ::DrawFrameControl(dc, &rect, DFC_BUTTON, DFCS_BUTTONPUSH);
  }
}

// Repaints the owner-drawn buttons beside `button`: their default frame depends on where
// the focus is.
void RepaintOwnerDrawnSiblings(HWND button) {
  HWND sibling = nullptr;
  while ((sibling = ::FindWindowExW(::GetParent(button), sibling, L"Button", nullptr))) {
    if (sibling != button && IsOwnerDrawnButton(sibling)) {
      ::InvalidateRect(sibling, nullptr, FALSE);
    }
  }
}

}  // namespace

TBitBtn::TBitBtn(TForm& form, const LayoutObject& layout) : TControl(form, layout) {
  const std::string kind = layout.Word("Kind", "bkCustom");
  std::string caption;
  if (kind == "bkOK") {
    kind_ = Kind::kOk;
    caption = "&OK";
    modal_result_ = 1;
    glyph_base_ = "BTN_OK";
  } else if (kind == "bkClose") {
    kind_ = Kind::kClose;
    caption = "&Close";
    modal_result_ = 11;
    glyph_base_ = "BTN_CLOSE";
  } else if (kind != "bkCustom") {
    throw LayoutError("Layout line " + base::DecimalText(layout.line) + ": unknown button kind " +
                      kind);
  }
  // The kind's caption serves unless the layout gives one of its own.
  if (!layout.Flag("DefaultCaption", true) || layout.Has("Caption")) {
    caption = layout.Text("Caption", caption);
  }
  caption_ = platform::Utf8ToWide(caption);
  modal_result_ = layout.Number("ModalResult", modal_result_);
  default_ = layout.Flag("Default", false);
  on_click_name_ = layout.Word("OnClick", "");
}

void TBitBtn::CreateWindowIn(HWND parent) {
  window_ = win32::CreateChildWindow(L"Button", caption_, WS_TABSTOP | BS_OWNERDRAW, 0, bounds_,
                                     parent, id_, font_);
  ::SetWindowSubclass(window_, HoverProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

// Follows the mouse in and out of the button, for the themed hot look.
LRESULT CALLBACK TBitBtn::HoverProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR /*id*/, DWORD_PTR data) {
  return Dispatch([&]() -> LRESULT {
    reinterpret_cast<TBitBtn*>(data)->hover_.Follow(window, message);
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(window, HoverProc, 0);
    return ::DefSubclassProc(window, message, wparam, lparam);
  });
}

void TBitBtn::ApplyFont(HFONT font) {
  font_ = font;
  TControl::ApplyFont(font);
}

wchar_t TBitBtn::AccessKey() const {
  for (size_t i = 0; i + 1 < caption_.size(); ++i) {
    if (caption_[i] == L'&') {
      if (caption_[i + 1] != L'&') return static_cast<wchar_t>(std::towlower(caption_[i + 1]));
      ++i;
    }
  }
  return 0;
}

bool TBitBtn::Press() {
  if (!window_ || !::IsWindowVisible(window_) || !::IsWindowEnabled(window_)) return false;
  // Through the form's window procedure, so that a failing handler reaches the error
  // handler like a click does; the focus stays where it is.
  ::SendMessageW(::GetParent(window_), WM_COMMAND, MAKEWPARAM(id_, BN_CLICKED),
                 reinterpret_cast<LPARAM>(window_));
  return true;
}

void TBitBtn::Command(HWND /*from*/, WORD code) {
  if (code == BN_CLICKED) Click();
}

void TBitBtn::Click() {
  if (kind_ == Kind::kClose) {
    // A Close button on a form that is not modal closes it; no handler, no modal result.
    ::PostMessageW(form_.Handle(), WM_CLOSE, 0, 0);
    return;
  }
  form_.SetModalResult(modal_result_);
  if (on_click_) on_click_();
}

int TBitBtn::GlyphWidth() const {
  return WantedGlyphWidth(form_.CurrentPpi());
}

HBITMAP TBitBtn::GlyphFor(int width) {
  for (const auto& [known, glyph] : glyphs_) {
    if (known == width) return glyph.get();
  }
  win32::UniqueBitmap bitmap;
  const int source_width = SourceGlyphWidth(width);
  const std::wstring name = platform::Utf8ToWide(GlyphResourceName(glyph_base_, source_width));
  if (!glyph_base_.empty()) {
    if (auto bytes = win32::RcData(name.c_str())) {
      if (auto image = DecodePng(*bytes)) {
        const uint32_t side = static_cast<uint32_t>(width);
        bitmap =
            win32::CreateAlphaBitmap(image->width == side ? *image : Resize(*image, side, side));
      }
    }
  }
  return glyphs_.emplace_back(width, std::move(bitmap)).second.get();
}

bool TBitBtn::LooksDefault(bool focused) const {
  if (focused) return true;
  if (!default_) return false;
  // The default button shows its frame unless another button has the focus.
  HWND focus = ::GetFocus();
  return !(focus && focus != window_ && ::GetParent(focus) == ::GetParent(window_) &&
           IsOwnerDrawnButton(focus));
}

void TBitBtn::DrawItem(const DRAWITEMSTRUCT& item) {
  // A focus change while a repaint is due (the window's first showing) is drawn by that
  // repaint, once: the whole button waits for it.
  if (item.itemAction == ODA_FOCUS &&
      (!::IsWindowVisible(window_) || ::GetUpdateRect(window_, nullptr, FALSE))) {
    ::InvalidateRect(window_, nullptr, FALSE);
    RepaintOwnerDrawnSiblings(window_);
    return;
  }
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool looks_default = LooksDefault(focused);
  const win32::PushButtonState state = disabled        ? win32::PushButtonState::kDisabled
                                       : pressed       ? win32::PushButtonState::kPressed
                                       : hover_.hot()  ? win32::PushButtonState::kHot
                                       : looks_default ? win32::PushButtonState::kDefaulted
                                                       : win32::PushButtonState::kNormal;
  if (!win32::DrawThemedPushButton(window_, item.hDC, item.rcItem, state)) {
    DrawClassicFace(item.hDC, item.rcItem, looks_default, pressed);
  }
  DrawContent(item.hDC, item.rcItem, pressed, disabled);
  if (focused) {
    RECT focus_rect = item.rcItem;
    ::InflateRect(&focus_rect, -4, -4);
    ::DrawFocusRect(item.hDC, &focus_rect);
  }
  if (item.itemAction == ODA_FOCUS) RepaintOwnerDrawnSiblings(window_);
}

void TBitBtn::DrawContent(HDC dc, const RECT& rect, bool pressed, bool disabled) {
  const int glyph = GlyphWidth();
  HBITMAP bitmap = GlyphFor(glyph);
  const int glyph_width = bitmap ? glyph : 0;
  HFONT font = font_ ? font_ : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  const SIZE text = win32::MeasureText(font, caption_);
  const ButtonContent content = LayOutButtonContent(rect.right - rect.left, rect.bottom - rect.top,
                                                    glyph_width, glyph_width, text.cx, text.cy);
  // Pressed, the content moves down and right by a pixel.
  const int left = rect.left + (pressed ? 1 : 0);
  const int top = rect.top + (pressed ? 1 : 0);
  if (bitmap) {
    win32::DrawAlphaBitmap(dc, bitmap, left + content.glyph.left, top + content.glyph.top, glyph,
                           glyph);
  }
  const win32::SelectScope select(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  RECT text_rect{left + content.caption.left, top + content.caption.top,
                 left + content.caption.right(), top + content.caption.bottom()};
  ::DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &text_rect, DT_SINGLELINE);
}

}  // namespace gui
