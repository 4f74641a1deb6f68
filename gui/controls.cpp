/*
 * Turns layout entries into child windows and keeps their size, font and enabled state in step
 * with the form. The constructors only read the layout; windows appear later in CreateWindowIn, so
 * sizing and font calls also work before that and then just prepare bounds_ and font_. Geometry
 * changes go to bounds_ first and are then pushed to the window. The radio group adds a second
 * level: its buttons are children of the group box, whose subclass procedure relays their messages
 * to the form, and the current choice lives in the buttons themselves.
 */
#include "gui/controls.h"

#include <commctrl.h>

#include <algorithm>

#include "gui/form.h"
#include "gui/win32_window.h"
#include "platform/win32_handles.h"

namespace gui {

// --- TControl -------------------------------------------------------------------------------

TControl::TControl(TForm& form, const LayoutObject& layout)
    : form_(form),
      name_(layout.name),
      id_(layout.Number("Id", 0)),
      tab_order_(layout.Number("TabOrder", -1)),
      bounds_{layout.Number("Left", 0), layout.Number("Top", 0), layout.Number("Width", 0),
              layout.Number("Height", 0)} {}

TControl::~TControl() = default;

// Scales the bounds as they stand now, so `from_ppi` must be the resolution they were last
// computed for.
void TControl::ScaleBy(int to_ppi, int from_ppi) {
  bounds_ = ScaleRect(bounds_, to_ppi, from_ppi);
  PlaceWindow();
}

void TControl::ApplyFont(HFONT font) {
  if (window_) ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TControl::SetEnabled(bool enabled) {
  if (window_) ::EnableWindow(window_, enabled);
}

// Also false while no window exists, as before CreateWindowIn.
bool TControl::Enabled() const {
  return window_ && ::IsWindowEnabled(window_);
}

// Does nothing before the window exists, since creation uses bounds_ itself. The flags keep the
// window's place among its siblings and leave activation alone.
void TControl::PlaceWindow() {
  if (window_) {
    ::SetWindowPos(window_, nullptr, bounds_.left, bounds_.top, bounds_.width, bounds_.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// --- TLabel ---------------------------------------------------------------------------------

TLabel::TLabel(TForm& form, const LayoutObject& layout)
    : TControl(form, layout),
      caption_(layout.Text("Caption", layout.name)),
      focus_control_(layout.Word("FocusControl", "")) {}

void TLabel::CreateWindowIn(HWND parent) {
  window_ = win32::CreateChildWindow(L"Static", platform::Utf8ToWide(caption_), SS_LEFT, 0, bounds_,
                                     parent, id_, font_);
}

// The font is stored first because AutoSize measures with font_.
void TLabel::ApplyFont(HFONT font) {
  font_ = font;
  TControl::ApplyFont(font);
  AutoSize();
}

// The measured caption replaces the layout's width and height; left and top stay.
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
  window_ = win32::CreateChildWindow(L"Edit", platform::Utf8ToWide(initial_text_),
                                     WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, bounds_, parent,
                                     id_, form_.Font());
}

// Only the height is replaced; the width stays as laid out or scaled. The margin grows with the
// resolution: 8 pixels at 96 ppi, 12 at 144.
void TEdit::ApplyFont(HFONT font) {
  TControl::ApplyFont(font);
  // The height follows the font: a line of text plus the border and inner margins.
  bounds_.height = win32::TextHeight(font) + ::MulDiv(8, form_.CurrentPpi(), 96);
  PlaceWindow();
}

// Reads the live window text, so what the user typed is included; initial_text_ serves only at
// creation.
std::string TEdit::Text() const {
  return platform::WideToUtf8(win32::WindowText(window_));
}

void TEdit::SetText(const std::string& text) {
  ::SetWindowTextW(window_, platform::Utf8ToWide(text).c_str());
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

// Whether `area` (in the group box's client coordinates) lies within one of its children.
bool InsideAChild(HWND group, const RECT& area) {
  for (HWND child = ::GetWindow(group, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    // GetWindowRect answers in screen coordinates, so both corners are mapped into the group's
    // before comparing.
    RECT rect;
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, group, reinterpret_cast<POINT*>(&rect), 2);
    // The area must fit in one child completely; shared edges count as inside, while an area
    // spanning two buttons does not.
    if (area.left >= rect.left && area.top >= rect.top && area.right <= rect.right &&
        area.bottom <= rect.bottom) {
      return true;
    }
  }
  return false;
}

// The group box holds the radio buttons as children. The form clips its children, so the
// box paints its own background, and it passes its children's notifications on to the form.
// A themed radio button asks its parent to print itself behind the button; the box's frame
// and caption lie outside its buttons, so only its background is printed there (the whole
// box, drawn anew for each button, is most of the time the window takes to paint).
LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  return Dispatch([&]() -> LRESULT {
    switch (message) {
      case WM_ERASEBKGND: {
        RECT client;
        ::GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wparam), &client, ::GetSysColorBrush(COLOR_BTNFACE));
        // Nonzero tells Windows that the background is already erased.
        return 1;
      }
      case WM_PRINTCLIENT: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        RECT clip;
        // A clip reaching outside a single button falls through to the default procedure, which
        // prints the frame and caption too.
        if (::GetClipBox(dc, &clip) != ERROR && InsideAChild(window, clip)) {
          ::FillRect(dc, &clip, ::GetSysColorBrush(COLOR_BTNFACE));
          return 0;
        }
        break;
      }
      // Buttons send these to their parent, the box. The form's answer is returned because the
      // colour messages expect a brush back.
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

// Needs font_ set beforehand, as ButtonPlaces measures with it. The box comes first because it is
// the buttons' parent.
void TRadioGroup::CreateWindowIn(HWND parent) {
  window_ = win32::CreateChildWindow(L"Button", caption_, BS_GROUPBOX | WS_CLIPSIBLINGS,
                                     WS_EX_CONTROLPARENT, bounds_, parent, id_, font_);
  ::SetWindowSubclass(window_, GroupBoxProc, 0, 0);
  const std::vector<Rect> places = ButtonPlaces(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    // Only the first button opens a group, so the automatic radio buttons clear one another within
    // it.
    const DWORD style = BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0);
    // Ids run on from the first: with 100, the third button gets 102. Without a first id they are
    // all 0.
    buttons_.push_back(win32::CreateChildWindow(
        L"Button", platform::Utf8ToWide(items_[i]), style, 0, places[i], window_,
        first_item_id_ ? first_item_id_ + static_cast<int>(i) : 0, font_));
  }
  // Must follow the loop, since it checks the buttons just created; the default of -1 leaves them
  // all unchecked.
  SetItemIndex(initial_index_);
}

// The box is scaled first, because the button places are recomputed from its new bounds rather
// than scaled themselves.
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

std::vector<Rect> TRadioGroup::ButtonPlaces(size_t count) const {
  // The group's client area: inside the frame, below the caption.
  const int top = win32::TextHeight(font_) + ::MulDiv(5, form_.CurrentPpi(), 96);
  // With a text height of 15 at 96 ppi, `top` is 20, so a 200 × 100 box leaves 196 × 78. The lower
  // limit of 0 keeps a tiny box from giving negative sizes.
  const int client_width = std::max(0, bounds_.width - 4);
  const int client_height = std::max(0, bounds_.height - top - 2);
  std::vector<Rect> places =
      LayOutRadioButtons(static_cast<int>(count), columns_, client_width, client_height);
  // Shifts the places from the inner area to the box's own coordinates.
  for (Rect& place : places) {
    place.left += 2;
    place.top += top;
  }
  return places;
}

void TRadioGroup::LayOutButtons() {
  if (buttons_.empty()) return;  // not made yet: CreateWindowIn places them
  const std::vector<Rect> places = ButtonPlaces(buttons_.size());
  for (size_t i = 0; i < buttons_.size(); ++i) {
    ::SetWindowPos(buttons_[i], nullptr, places[i].left, places[i].top, places[i].width,
                   places[i].height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Without a choice the first button takes the focus; without buttons the result is null, so
// TakesInput is false.
HWND TRadioGroup::FocusTarget() const {
  const int index = ItemIndex();
  if (index >= 0) return buttons_[static_cast<size_t>(index)];
  return buttons_.empty() ? nullptr : buttons_.front();
}

bool TRadioGroup::Owns(HWND window) const {
  return window == window_ || std::find(buttons_.begin(), buttons_.end(), window) != buttons_.end();
}

// Disabling the box does not change the buttons' own enabled state, so each is switched as well.
void TRadioGroup::SetEnabled(bool enabled) {
  TControl::SetEnabled(enabled);
  for (HWND button : buttons_) ::EnableWindow(button, enabled);
}

// Asks the windows, so a user's click needs no tracking here.
int TRadioGroup::ItemIndex() const {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (::SendMessageW(buttons_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
  }
  return -1;
}

// BM_SETCHECK does not clear the other buttons, so each one is set. An index matching no button,
// such as -1, clears the choice.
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
  // A focused button takes precedence over the checked one as the starting point.
  for (int i = 0; i < count; ++i) {
    if (buttons_[static_cast<size_t>(i)] == ::GetFocus()) index = i;
  }
  // Wraps at both ends: of three items, -1 from index 0 gives (-1 + 3) % 3 = 2, and +1 from index
  // 2 gives 0. The added `count` is needed because % keeps a negative sign. With neither choice
  // nor focus, counting starts at 0.
  const int next = ((std::max(index, 0) + step) % count + count) % count;
  SetItemIndex(next);
  ::SetFocus(buttons_[static_cast<size_t>(next)]);
}

// --- TSelectDirectoryDialog -----------------------------------------------------------------

TSelectDirectoryDialog::TSelectDirectoryDialog(TForm& form, const LayoutObject& layout)
    : TControl(form, layout), title_(layout.Text("Title", "Select Directory")) {}

}  // namespace gui
