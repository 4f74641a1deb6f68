#include "gui/controls.h"

#include <commctrl.h>

#include <cwctype>

#include "gui/application.h"
#include "gui/bitmap.h"
#include "gui/form.h"
#include "platform/win32_handles.h"

namespace gui {

namespace {

HMENU IdAsMenu(int id) {
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
}

HWND CreateChild(const wchar_t* window_class, const std::wstring& text, DWORD style, DWORD ex_style,
                 const Rect& bounds, HWND parent, int id, void* parameter = nullptr) {
  HWND window = ::CreateWindowExW(
      ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, bounds.left, bounds.top,
      bounds.width, bounds.height, parent, IdAsMenu(id), ::GetModuleHandleW(nullptr), parameter);
  if (!window)
    throw Exception("Cannot create a control of class " + platform::WideToUtf8(window_class));
  return window;
}

}  // namespace

// --- TControl -------------------------------------------------------------------------------

TControl::TControl(TForm& form, const LayoutObject& layout)
    : form_(form),
      name_(layout.name),
      id_(layout.Number("Id", 0)),
      tab_order_(layout.Number("TabOrder", -1)),
      bounds_{layout.Number("Left", 0), layout.Number("Top", 0), layout.Number("Width", 0),
              layout.Number("Height", 0)} {}

TControl::~TControl() = default;

void TControl::ScaleBy(int to_ppi, int from_ppi) {
  bounds_ = ScaleRect(bounds_, to_ppi, from_ppi);
  PlaceWindow();
}

void TControl::ApplyFont(HFONT font) {
  if (window_) ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TControl::PlaceWindow() {
  if (window_) {
    ::SetWindowPos(window_, nullptr, bounds_.left, bounds_.top, bounds_.width, bounds_.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// --- TLabel ---------------------------------------------------------------------------------

TLabel::TLabel(TForm& form, const LayoutObject& layout)
    : TControl(form, layout), caption_(layout.Text("Caption", layout.name)) {}

void TLabel::CreateWindowIn(HWND parent) {
  window_ =
      CreateChild(L"Static", platform::Utf8ToWide(caption_), SS_LEFT, 0, bounds_, parent, id_);
}

void TLabel::ApplyFont(HFONT font) {
  font_ = font;
  TControl::ApplyFont(font);
  AutoSize();
}

void TLabel::AutoSize() {
  const SIZE size = win32::MeasureText(font_, platform::Utf8ToWide(caption_));
  bounds_.width = size.cx;
  bounds_.height = size.cy;
  PlaceWindow();
}

// --- TEdit ----------------------------------------------------------------------------------

TEdit::TEdit(TForm& form, const LayoutObject& layout)
    : TControl(form, layout), initial_text_(layout.Text("Text", "")) {}

void TEdit::CreateWindowIn(HWND parent) {
  window_ = CreateChild(L"Edit", platform::Utf8ToWide(initial_text_), WS_TABSTOP | ES_AUTOHSCROLL,
                        WS_EX_CLIENTEDGE, bounds_, parent, id_);
}

void TEdit::ApplyFont(HFONT font) {
  TControl::ApplyFont(font);
  // The height follows the font: a line of text plus the border and inner margins.
  bounds_.height = win32::TextHeight(font) + ::MulDiv(8, form_.CurrentPpi(), 96);
  PlaceWindow();
}

std::string TEdit::Text() const {
  return platform::WideToUtf8(win32::WindowText(window_));
}

void TEdit::SetText(const std::string& text) {
  ::SetWindowTextW(window_, platform::Utf8ToWide(text).c_str());
}

// --- TBitBtn --------------------------------------------------------------------------------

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
    throw LayoutError("Layout line " + std::to_string(layout.line) + ": unknown button kind " +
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
  window_ = CreateChild(L"Button", caption_, WS_TABSTOP | BS_OWNERDRAW, 0, bounds_, parent, id_);
  ::SetWindowSubclass(window_, HoverProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

// Follows the mouse in and out of the button, for the themed hot look.
LRESULT CALLBACK TBitBtn::HoverProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR /*id*/, DWORD_PTR data) {
  return Dispatch([&]() -> LRESULT {
    auto* button = reinterpret_cast<TBitBtn*>(data);
    switch (message) {
      case WM_MOUSEMOVE:
        if (!button->hot_) {
          button->hot_ = true;
          TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
          ::TrackMouseEvent(&track);
          ::InvalidateRect(window, nullptr, FALSE);
        }
        break;
      case WM_MOUSELEAVE:
        button->hot_ = false;
        ::InvalidateRect(window, nullptr, FALSE);
        break;
      case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, HoverProc, 0);
        break;
    }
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
  auto found = glyphs_.find(width);
  if (found != glyphs_.end()) return found->second.get();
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
  return glyphs_.emplace(width, std::move(bitmap)).first->second.get();
}

void TBitBtn::DrawItem(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT rect = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // The default button shows its frame unless another button has the focus.
  bool looks_default = default_;
  if (!focused) {
    HWND focus = ::GetFocus();
    wchar_t focus_class[16] = {};
    if (focus && focus != window_ && ::GetParent(focus) == ::GetParent(window_) &&
        ::GetClassNameW(focus, focus_class, 16) && ::lstrcmpiW(focus_class, L"Button") == 0 &&
        (::GetWindowLongPtrW(focus, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW) {
      looks_default = false;
    }
  } else {
    looks_default = true;
  }

  const win32::PushButtonState state = disabled        ? win32::PushButtonState::kDisabled
                                       : pressed       ? win32::PushButtonState::kPressed
                                       : hot_          ? win32::PushButtonState::kHot
                                       : looks_default ? win32::PushButtonState::kDefaulted
                                                       : win32::PushButtonState::kNormal;
  if (!win32::DrawThemedPushButton(window_, dc, rect, state)) {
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

  const int glyph = GlyphWidth();
  HBITMAP bitmap = GlyphFor(glyph);
  const int glyph_width = bitmap ? glyph : 0;
  HFONT font = font_ ? font_ : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  const SIZE text = win32::MeasureText(font, caption_);
  const int width = item.rcItem.right - item.rcItem.left,
            height = item.rcItem.bottom - item.rcItem.top;
  ButtonContent content =
      LayOutButtonContent(width, height, glyph_width, glyph_width, text.cx, text.cy);
  const int shift = pressed ? 1 : 0;
  if (bitmap) {
    win32::DrawAlphaBitmap(dc, bitmap, item.rcItem.left + content.glyph.left + shift,
                           item.rcItem.top + content.glyph.top + shift, glyph, glyph);
  }
  win32::SelectScope select(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  RECT text_rect{item.rcItem.left + content.caption.left + shift,
                 item.rcItem.top + content.caption.top + shift,
                 item.rcItem.left + content.caption.right() + shift,
                 item.rcItem.top + content.caption.bottom() + shift};
  ::DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &text_rect, DT_SINGLELINE);
  if (focused) {
    RECT focus_rect = item.rcItem;
    ::InflateRect(&focus_rect, -4, -4);
    ::DrawFocusRect(dc, &focus_rect);
  }
  // The default frame of the other buttons depends on where the focus is.
  if (item.itemAction == ODA_FOCUS) {
    HWND sibling = nullptr;
    while ((sibling = ::FindWindowExW(::GetParent(window_), sibling, L"Button", nullptr))) {
      if (sibling != window_ &&
          (::GetWindowLongPtrW(sibling, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW) {
        ::InvalidateRect(sibling, nullptr, FALSE);
      }
    }
  }
}

// --- TSpeedButton ---------------------------------------------------------------------------

namespace {
constexpr wchar_t kSpeedButtonClass[] = L"TSpeedButton";
}

TSpeedButton::TSpeedButton(TForm& form, const LayoutObject& layout)
    : TControl(form, layout),
      glyph_resource_(layout.Word("Glyph", "")),
      num_glyphs_(std::max(1, layout.Number("NumGlyphs", 1))),
      on_click_name_(layout.Word("OnClick", "")) {}

void TSpeedButton::CreateWindowIn(HWND parent) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  if (!::GetClassInfoExW(instance, kSpeedButtonClass, &window_class)) {
    window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    window_class.lpfnWndProc = &TSpeedButton::WindowProc;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kSpeedButtonClass;
    ::RegisterClassExW(&window_class);
  }
  if (!glyph_resource_.empty()) {
    const std::wstring name = platform::Utf8ToWide(glyph_resource_);
    if (auto bytes = win32::RcData(name.c_str())) {
      if (auto image = DecodeGlyphBitmap(*bytes)) {
        // The first of the images side by side serves every state but disabled.
        const uint32_t width = image->width / static_cast<uint32_t>(num_glyphs_);
        RgbaImage first = Crop(*image, 0, 0, width, image->height);
        glyph_width_ = static_cast<int>(first.width);
        glyph_height_ = static_cast<int>(first.height);
        glyph_ = win32::CreateAlphaBitmap(first);
      }
    }
  }
  window_ = CreateChild(kSpeedButtonClass, L"", 0, 0, bounds_, parent, id_, this);
}

LRESULT CALLBACK TSpeedButton::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    static_cast<TSpeedButton*>(create->lpCreateParams)->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* button = reinterpret_cast<TSpeedButton*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!button) return ::DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return Dispatch([&] { return button->Handle(message, wparam, lparam); });
}

LRESULT TSpeedButton::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND self = window_;  // set from WM_NCCREATE on
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Never takes the focus: no SetFocus, only the capture for the press.
      ::SetCapture(self);
      captured_ = true;
      inside_ = true;
      ::InvalidateRect(self, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (!hot_) {
        hot_ = true;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, self, 0};
        ::TrackMouseEvent(&track);
        ::InvalidateRect(self, nullptr, FALSE);
      }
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
      hot_ = false;
      ::InvalidateRect(self, nullptr, FALSE);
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
  const win32::PushButtonState state = pressed ? win32::PushButtonState::kPressed
                                       : hot_  ? win32::PushButtonState::kHot
                                               : win32::PushButtonState::kNormal;
  if (!win32::DrawThemedPushButton(window_, dc, rect, state)) {
    ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
    ::DrawFrameControl(dc, &rect, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  }
  if (glyph_) {
    // Always at its own size, in the middle of the button.
    const int shift = pressed ? 1 : 0;
    const int x = (rect.right - glyph_width_) / 2 + shift;
    const int y = (rect.bottom - glyph_height_) / 2 + shift;
    win32::DrawAlphaBitmap(dc, glyph_.get(), x, y, glyph_width_, glyph_height_);
  }
}

// --- TRadioGroup ----------------------------------------------------------------------------

TRadioGroup::TRadioGroup(TForm& form, const LayoutObject& layout)
    : TControl(form, layout),
      caption_(platform::Utf8ToWide(layout.Text("Caption", ""))),
      items_(layout.Texts("Items")),
      columns_(std::max(1, layout.Number("Columns", 1))),
      initial_index_(layout.Number("ItemIndex", -1)),
      first_item_id_(layout.Number("FirstItemId", 0)) {}

namespace {

// The group box holds the radio buttons as children. The form clips its children, so the
// box paints its own background, and it passes its children's notifications on to the form.
LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  return Dispatch([&]() -> LRESULT {
    switch (message) {
      case WM_ERASEBKGND: {
        RECT client;
        ::GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wparam), &client, ::GetSysColorBrush(COLOR_BTNFACE));
        return 1;
      }
      case WM_COMMAND:
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        return ::SendMessageW(::GetParent(window), message, wparam, lparam);
      case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, GroupBoxProc, 0);
        break;
    }
    return ::DefSubclassProc(window, message, wparam, lparam);
  });
}

}  // namespace

void TRadioGroup::CreateWindowIn(HWND parent) {
  window_ = CreateChild(L"Button", caption_, BS_GROUPBOX | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT,
                        bounds_, parent, id_);
  ::SetWindowSubclass(window_, GroupBoxProc, 0, 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    const DWORD style = BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0);
    buttons_.push_back(CreateChild(L"Button", platform::Utf8ToWide(items_[i]), style, 0, {},
                                   window_,
                                   first_item_id_ ? first_item_id_ + static_cast<int>(i) : 0));
  }
  SetItemIndex(initial_index_);
}

void TRadioGroup::ScaleBy(int to_ppi, int from_ppi) {
  TControl::ScaleBy(to_ppi, from_ppi);
  LayOutButtons();
}

void TRadioGroup::ApplyFont(HFONT font) {
  font_ = font;
  TControl::ApplyFont(font);
  for (HWND button : buttons_)
    ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  LayOutButtons();
}

void TRadioGroup::LayOutButtons() {
  // The group's client area: inside the frame, below the caption.
  const int top = win32::TextHeight(font_) + ::MulDiv(5, form_.CurrentPpi(), 96);
  const int client_width = std::max(0, bounds_.width - 4);
  const int client_height = std::max(0, bounds_.height - top - 2);
  const std::vector<Rect> rects =
      LayOutRadioButtons(static_cast<int>(buttons_.size()), columns_, client_width, client_height);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    ::SetWindowPos(buttons_[i], nullptr, 2 + rects[i].left, top + rects[i].top, rects[i].width,
                   rects[i].height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

HWND TRadioGroup::FocusTarget() const {
  const int index = ItemIndex();
  if (index >= 0) return buttons_[static_cast<size_t>(index)];
  return buttons_.empty() ? nullptr : buttons_.front();
}

bool TRadioGroup::Owns(HWND window) const {
  return window == window_ || std::find(buttons_.begin(), buttons_.end(), window) != buttons_.end();
}

int TRadioGroup::ItemIndex() const {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (::SendMessageW(buttons_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
  }
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    ::SendMessageW(buttons_[i], BM_SETCHECK,
                   static_cast<int>(i) == index ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void TRadioGroup::MoveChoice(int step) {
  if (buttons_.empty()) return;
  const int count = static_cast<int>(buttons_.size());
  int index = ItemIndex();
  for (int i = 0; i < count; ++i) {
    if (buttons_[static_cast<size_t>(i)] == ::GetFocus()) index = i;
  }
  const int next = ((std::max(index, 0) + step) % count + count) % count;
  SetItemIndex(next);
  ::SetFocus(buttons_[static_cast<size_t>(next)]);
}

// --- TSelectDirectoryDialog -----------------------------------------------------------------

TSelectDirectoryDialog::TSelectDirectoryDialog(TForm& form, const LayoutObject& layout)
    : TControl(form, layout), title_(layout.Text("Title", "Select Directory")) {}

}  // namespace gui
