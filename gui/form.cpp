#include "gui/form.h"

#include <algorithm>
#include <cwctype>

#include "gui/application.h"
#include "gui/background.h"
#include "gui/win32_window.h"
#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/text.h"
#include "platform/win32_handles.h"

namespace gui {

namespace {

// Orders `controls` by `key`, keeping their order among equal keys. An insertion sort: a
// form has a handful of controls, and this is far less code than std::stable_sort.
template <typename Key>
void SortStablyBy(std::vector<TControl*>& controls, Key key) {
  // The strict comparison stops at an equal key, which keeps the sort stable: keys 2, 1a, 1b
  // become 1a, 2, 1b and then 1a, 1b, 2.
  for (size_t i = 1; i < controls.size(); ++i) {
    for (size_t j = i; j > 0 && key(controls[j]) < key(controls[j - 1]); --j) {
      std::swap(controls[j], controls[j - 1]);
    }
  }
}

// The frame of BorderStyle bsDialog: title bar, system menu and close box, no minimise or
// maximise box, no sizing border.
constexpr DWORD kDialogStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr DWORD kDialogExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
constexpr DWORD kSizeableStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

bool KeyDown(int key) {
  // The high bit means the key is down. The low bit is the toggle state and must be masked out.
  return (::GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

namespace {

// The layout resource named after the class (FindResource ignores letter case).
Layout LoadFormLayout(const std::string& class_name) {
  const std::wstring resource = platform::Utf8ToWide(base::AsciiUpper(class_name));
  if (const auto bytes = win32::RcData(resource.c_str())) {
    return ParseLayout(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  if (Application::Instance().RequireDerivedFormResource()) {
    throw EResNotFound(messages::Format(messages::kFormResourceNotFound, {class_name}));
  }
  Layout empty;
  empty.form = {class_name, class_name, 0, {}};
  return empty;
}

}  // namespace

TForm::TForm(const std::string& class_name) : TForm(class_name, LoadFormLayout(class_name)) {}

TForm::TForm(const std::string& class_name, Layout layout)
    : class_name_(class_name), layout_(std::move(layout)) {
  if (layout_.form.class_name != class_name) {
    throw LayoutError("The layout for " + class_name + " is for " + layout_.form.class_name);
  }
  const LayoutObject& form = layout_.form;
  design_ppi_ = form.Number("DesignTimePPI", 96);
  if (design_ppi_ <= 0) throw LayoutError(class_name + ".DesignTimePPI must be positive");
  current_ppi_ = design_ppi_;
  client_width_ = form.Number("ClientWidth", 320);
  client_height_ = form.Number("ClientHeight", 240);
  scaled_ = form.Flag("Scaled", true);
  dialog_frame_ = form.Word("BorderStyle", "bsSizeable") == "bsDialog";
  centre_ = form.Word("Position", "poDesigned") == "poScreenCenter";
  CreateControls();
  // The system's PPI is known before any window exists, so the windows are made at their
  // fitted size once, rather than at the design size and then fitted (the fitting after
  // FormCreate then finds nothing to change).
  if (Application::Instance().Scaled() && scaled_) ScaleTo(win32::SystemPpi());
  CreateFormWindow();
}

TForm::~TForm() {
  Application::Instance().FormDeleted(*this);
  if (window_ && ::IsWindow(window_)) {
    // DestroyWindow sends messages synchronously, so the window is detached first; otherwise they
    // would arrive at an object whose destruction has begun. After a WM_DESTROY window_ is null
    // and this block is skipped.
    win32::DetachWindow(window_);
    ::DestroyWindow(window_);
  }
}

HFONT TForm::Font() const {
  return font_ ? font_.get() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

void TForm::CreateControls() {
  for (const LayoutObject& object : layout_.controls) {
    const std::string& kind = object.class_name;
    std::unique_ptr<TControl> control;
    if (kind == "TLabel") {
      control = std::make_unique<TLabel>(*this, object);
    } else if (kind == "TEdit") {
      control = std::make_unique<TEdit>(*this, object);
    } else if (kind == "TBitBtn") {
      control = std::make_unique<TBitBtn>(*this, object);
    } else if (kind == "TSpeedButton") {
      control = std::make_unique<TSpeedButton>(*this, object);
    } else if (kind == "TRadioGroup") {
      control = std::make_unique<TRadioGroup>(*this, object);
    } else if (kind == "TSelectDirectoryDialog") {
      control = std::make_unique<TSelectDirectoryDialog>(*this, object);
    } else {
      throw LayoutError("Layout line " + base::DecimalText(object.line) +
                        ": unknown control kind " + kind);
    }
    controls_.push_back(std::move(control));
  }
}

void TForm::CreateFormWindow() {
  const std::wstring class_name = platform::Utf8ToWide(class_name_);
  win32::RegisterWindowClass({class_name.c_str(),
                              &win32::WindowProcFor<TForm, &TForm::window_, &TForm::HandleMessage>,
                              CS_DBLCLKS, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)});
  DWORD style = dialog_frame_ ? kDialogStyle : kSizeableStyle;
  DWORD ex_style = dialog_frame_ ? kDialogExStyle : WS_EX_WINDOWEDGE;
  // The main form is on the task bar: no owner, and WS_EX_APPWINDOW.
  if (Application::Instance().MainFormOnTaskBar()) ex_style |= WS_EX_APPWINDOW;
  RECT outer{0, 0, client_width_, client_height_};
  ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
  const std::wstring caption = platform::Utf8ToWide(layout_.form.Text("Caption", class_name_));
  window_ = ::CreateWindowExW(ex_style, class_name.c_str(), caption.c_str(), style,
                              layout_.form.Number("Left", CW_USEDEFAULT),
                              layout_.form.Number("Top", CW_USEDEFAULT), outer.right - outer.left,
                              outer.bottom - outer.top, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  if (!window_) throw Exception("Cannot create the window " + class_name_);

  // The window's icon: the program's icon group, at the sizes of the title bar and task bar.
  const std::wstring icon_name = platform::Utf8ToWide(layout_.form.Word("Icon", ""));
  if (!icon_name.empty()) {
    big_icon_ = win32::LoadProgramIcon(icon_name.c_str(), ::GetSystemMetrics(SM_CXICON));
    small_icon_ = win32::LoadProgramIcon(icon_name.c_str(), ::GetSystemMetrics(SM_CXSMICON));
    for (auto [which, icon] :
         {std::pair{ICON_BIG, big_icon_.get()}, std::pair{ICON_SMALL, small_icon_.get()}}) {
      if (icon) ::SendMessageW(window_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
  }

  font_ = win32::CreateDefaultFont(current_ppi_);
  // Children in tab order first, so that the window order matches it; the rest after.
  std::vector<TControl*> order;
  for (auto& control : controls_) order.push_back(control.get());
  SortStablyBy(order,
               [](const TControl* c) { return c->TabOrder() < 0 ? INT_MAX : c->TabOrder(); });
  for (TControl* control : order) {
    control->ApplyFont(Font());
    control->CreateWindowIn(window_);
  }
  // A label that names a control goes directly before it in the window order: screen
  // readers name a field by the label just before it. The form's own tab order does not
  // follow the window order, so it stays as the layout gives it.
  for (auto& control : controls_) {
    const auto* label = dynamic_cast<const TLabel*>(control.get());
    if (!label || label->FocusControlName().empty()) continue;
    HWND named = FindControl(label->FocusControlName(), [](TControl*) { return true; })->Handle();
    HWND before = ::GetWindow(named, GW_HWNDPREV);
    ::SetWindowPos(label->Handle(), before ? before : HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// Binding a name again replaces its handler. Bind before Loaded: that hands copies to the buttons,
// which a later Bind does not change.
void TForm::Bind(const std::string& name, EventHandler handler) {
  for (auto& [bound, existing] : handlers_) {
    if (bound == name) {
      existing = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(name, std::move(handler));
}

EventHandler TForm::Handler(const std::string& name) const {
  // An event the layout leaves unset yields an empty handler; a name that is set but not bound is
  // an error.
  if (name.empty()) return {};
  for (const auto& [bound, handler] : handlers_) {
    if (bound == name) return handler;
  }
  throw LayoutError("The layout of " + class_name_ + " names the missing handler " + name);
}

void TForm::Loaded() {
  for (auto& control : controls_) {
    if (auto* button = dynamic_cast<TBitBtn*>(control.get())) {
      button->SetOnClick(Handler(button->OnClickName()));
    } else if (auto* speed = dynamic_cast<TSpeedButton*>(control.get())) {
      speed->SetOnClick(Handler(speed->OnClickName()));
    }
  }
  const EventHandler on_create = Handler(layout_.form.Word("OnCreate", ""));
  if (on_create) {
    try {
      on_create();
    } catch (...) {
      Application::Instance().HandleException(std::current_exception());
    }
  }
  if (Application::Instance().Scaled() && scaled_) ScaleTo(win32::SystemPpi());
  Application::Instance().FormCreated(*this);
}

void TForm::ScaleTo(int ppi) {
  if (ppi <= 0 || ppi == current_ppi_) return;
  const int from = current_ppi_;
  client_width_ = ScaleToPpi(client_width_, ppi, from);
  client_height_ = ScaleToPpi(client_height_, ppi, from);
  current_ppi_ = ppi;
  for (auto& control : controls_) control->ScaleBy(ppi, from);
  if (!window_) return;  // the windows are made at this size, with its font
  win32::UniqueFont font = win32::CreateDefaultFont(ppi);
  for (auto& control : controls_) control->ApplyFont(font ? font.get() : Font());
  font_ = std::move(font);  // the old font is deleted only after no control uses it
  ResizeToClient();
}

void TForm::ResizeToClient() {
  // The styles are read back from the window, so the frame is computed for those it has now.
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE));
  RECT outer{0, 0, client_width_, client_height_};
  ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
  ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::CentreOnScreen() {
  RECT outer{};
  ::GetWindowRect(window_, &outer);
  // The primary monitor's top left corner is the origin of the virtual screen, so this point finds
  // it.
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  // The size field must be set before the call, or GetMonitorInfoW refuses the structure.
  MONITORINFO monitor{sizeof(monitor)};
  ::GetMonitorInfoW(primary, &monitor);
  auto to_rect = [](const RECT& r) {
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  // One monitor: the whole screen; several: the primary monitor.
  const Rect area =
      ::GetSystemMetrics(SM_CMONITORS) <= 1
          ? Rect{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}
          : to_rect(monitor.rcMonitor);
  const Point place = CentreInWorkArea(outer.right - outer.left, outer.bottom - outer.top, area,
                                       to_rect(monitor.rcWork));
  ::SetWindowPos(window_, nullptr, place.x, place.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::ShowAtStartup() {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  ::GetStartupInfoW(&startup);
  // wShowWindow has a meaning only when STARTF_USESHOWWINDOW is set, so the flag is passed along
  // with it.
  Show(
      WindowStateFromShowValue((startup.dwFlags & STARTF_USESHOWWINDOW) != 0, startup.wShowWindow));
}

void TForm::Show(WindowState state) {
  if (Application::Instance().Scaled() && scaled_) ScaleTo(win32::SystemPpi());
  if (!shown_once_ && centre_) CentreOnScreen();
  shown_once_ = true;
  switch (state) {
    case WindowState::kMinimized:
      ::ShowWindow(window_, SW_SHOWMINIMIZED);
      return;
    case WindowState::kMaximized:
      ::ShowWindow(window_, SW_SHOWMAXIMIZED);
      break;
    case WindowState::kFullScreen: {
      MONITORINFO monitor{sizeof(monitor)};
      ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
      const RECT& r = monitor.rcMonitor;
      ::SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER);
      ::ShowWindow(window_, SW_SHOWNORMAL);
      break;
    }
    case WindowState::kNormal:
      ::ShowWindow(window_, SW_SHOWNORMAL);
      break;
  }
  ::UpdateWindow(window_);
  if (!saved_focus_) FocusFirst();
}

void TForm::Close() {
  // WM_DESTROY arrives during this call and clears window_, so a second Close does nothing. The
  // busy check is made for WM_CLOSE, not here: a direct call closes a busy form too.
  if (window_) ::DestroyWindow(window_);
}

TControl* TForm::FindControl(const std::string& name, bool (*is_wanted)(TControl*)) const {
  for (const auto& control : controls_) {
    // The filter passes over a control with the right name but the wrong type, which is what makes
    // the static_cast in Find valid.
    if (control->Name() == name && is_wanted(control.get())) return control.get();
  }
  throw LayoutError("The layout of " + class_name_ + " has no suitable control \"" + name + "\"");
}

TControl* TForm::ControlOf(HWND window) const {
  if (!window) return nullptr;
  for (const auto& control : controls_) {
    // Owns is asked instead of comparing handles because a control can have several windows, as a
    // radio group has its buttons.
    if (control->Owns(window)) return control.get();
  }
  return nullptr;
}

bool TForm::OwnsWindow(HWND window) const {
  return window && (window == window_ || ::IsChild(window_, window));
}

std::vector<TControl*> TForm::TabOrder() const {
  std::vector<TControl*> order;
  for (const auto& control : controls_) {
    // Controls without a tab order or a window to focus are left out. Visibility and the enabled
    // state are not tested here; FocusFirst and MoveFocus do that when they pick a target.
    if (control->TabOrder() >= 0 && control->FocusTarget()) order.push_back(control.get());
  }
  SortStablyBy(order, [](const TControl* c) { return c->TabOrder(); });
  return order;
}

void TForm::FocusFirst() {
  for (TControl* control : TabOrder()) {
    HWND target = control->FocusTarget();
    if (::IsWindowVisible(target) && ::IsWindowEnabled(target)) {
      ::SetFocus(target);
      return;
    }
  }
}

void TForm::MoveFocus(bool backwards) {
  const std::vector<TControl*> order = TabOrder();
  if (order.empty()) return;
  const TControl* current = ControlOf(::GetFocus());
  const int count = static_cast<int>(order.size());
  // Stays -1 when the focus is on no control of the tab order, for instance on the form itself.
  int index = -1;
  for (int i = 0; i < count; ++i) {
    if (order[i] == current) index = i;
  }
  for (int step = 1; step <= count; ++step) {
    // Wraps at both ends. With four controls, going back from index 0 gives (-1 % 4 + 4) % 4 = 3,
    // and going forward from 3 gives 0. With no current control the search starts at 0, or at 3
    // when going backwards. The last step comes back to the current control, so the focus stays
    // there if no other can take it.
    int next = index < 0 ? (backwards ? count - step : step - 1)
                         : ((index + (backwards ? -step : step)) % count + count) % count;
    HWND target = order[next]->FocusTarget();
    if (target && ::IsWindowVisible(target) && ::IsWindowEnabled(target)) {
      ::SetFocus(target);
      return;
    }
  }
}

TBitBtn* TForm::DefaultButton() const {
  for (const auto& control : controls_) {
    if (auto* button = dynamic_cast<TBitBtn*>(control.get()); button && button->IsDefault()) {
      return button;
    }
  }
  return nullptr;
}

namespace {

// Messages that carry what the user does with the keyboard or the mouse in the client area,
// and a click posted to a button.
bool IsUserInput(UINT message) {
  // Non-client mouse messages lie outside these ranges, so a busy form can still be dragged by its
  // title bar.
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == BM_CLICK;
}

}  // namespace

void TForm::SetBusy(bool busy) {
  // Calls are not counted: one SetBusy(false) ends the busy state however many SetBusy(true) came
  // before it.
  if (busy == busy_ || !window_) return;
  busy_ = busy;
  if (busy) {
    // Read before the controls are disabled, since that takes the focus away.
    HWND focus = ::GetFocus();
    focus_before_busy_ = focus && ::IsChild(window_, focus) ? focus : nullptr;
    // A disabled control loses the focus; keys then go to the form, which drops them.
    for (auto& control : controls_) {
      // Controls that were already disabled are not recorded and so stay disabled afterwards.
      if (control->TakesInput() && control->Enabled()) {
        control->SetEnabled(false);
        disabled_while_busy_.push_back(control.get());
      }
    }
  } else {
    for (TControl* control : disabled_while_busy_) control->SetEnabled(true);
    disabled_while_busy_.clear();
    HWND focus = focus_before_busy_;
    focus_before_busy_ = nullptr;
    // The window may have been destroyed or disabled during the busy period.
    const bool usable = focus && ::IsWindow(focus) && ::IsWindowEnabled(focus);
    if (::GetActiveWindow() != window_) {
      if (usable) saved_focus_ = focus;  // put back when the form is activated
    } else if (usable) {
      ::SetFocus(focus);
    } else {
      FocusFirst();
    }
  }
  ::EnableMenuItem(::GetSystemMenu(window_, FALSE), SC_CLOSE,
                   MF_BYCOMMAND | (busy ? MF_GRAYED : MF_ENABLED));
  // Otherwise the pointer would keep its old shape until the mouse is next moved.
  UpdateCursor();
}

void TForm::UpdateCursor() const {
  POINT point;
  if (!::GetCursorPos(&point)) return;
  HWND under = ::WindowFromPoint(point);
  if (!OwnsWindow(under)) return;
  // Repeats what the system does on a mouse move: a hit test in screen coordinates, then
  // WM_SETCURSOR with the hit code in the low word and the mouse message in the high word.
  const LRESULT hit = ::SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
  ::SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

bool TForm::PreTranslateMessage(MSG& message) {
  if (!OwnsWindow(message.hwnd)) return false;
  if (busy_ && IsUserInput(message.message)) return true;  // dropped
  // A disabled form, as under a modal dialog, gets no keyboard handling of its own.
  if (!::IsWindowEnabled(window_)) return false;
  const bool modifiers = KeyDown(VK_SHIFT) || KeyDown(VK_CONTROL) || KeyDown(VK_MENU);
  switch (message.message) {
    case WM_KEYDOWN:
      switch (message.wParam) {
        case VK_TAB:
          if (KeyDown(VK_CONTROL) || KeyDown(VK_MENU)) return false;
          MoveFocus(KeyDown(VK_SHIFT));
          return true;
        case VK_ESCAPE:
          return true;  // no cancel button: Escape does nothing
        case VK_RETURN: {
          // A control that claims Enter gets the key press dispatched. enter_down_in_ is then not
          // set, so the release presses no button.
          const LRESULT code = ::SendMessageW(message.hwnd, WM_GETDLGCODE, message.wParam,
                                              reinterpret_cast<LPARAM>(&message));
          if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;
          // The button is pressed on release, and only if the same window saw the key go down. An
          // Enter that began elsewhere, say in a dialog that it closed, presses nothing here.
          enter_down_in_ = message.hwnd;
          return true;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
          // The message is for one of the group's inner buttons, not for the group's own window.
          if (auto* group = dynamic_cast<TRadioGroup*>(ControlOf(message.hwnd));
              group && message.hwnd != group->Handle()) {
            group->MoveChoice(message.wParam == VK_LEFT || message.wParam == VK_UP ? -1 : 1);
            return true;
          }
          return false;
      }
      return false;
    case WM_KEYUP:
      if (message.wParam == VK_RETURN) {
        const bool same_control = enter_down_in_ == message.hwnd;
        enter_down_in_ = nullptr;
        if (same_control && !modifiers) {
          auto* focused = dynamic_cast<TBitBtn*>(ControlOf(::GetFocus()));
          // A focused button takes precedence over the default one. With a modifier held nothing
          // is pressed, but the message is used up all the same.
          TBitBtn* target = focused ? focused : DefaultButton();
          if (target) target->Press();
        }
        return true;
      }
      return message.wParam == VK_ESCAPE;
    case WM_CHAR:
      // WM_CHAR carries a character code, but carriage return and escape, 13 and 27, have the same
      // values as their key codes.
      return message.wParam == VK_RETURN || message.wParam == VK_ESCAPE;
    case WM_SYSCHAR: {
      const wchar_t key = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(message.wParam)));
      for (const auto& control : controls_) {
        // The typed character is lowered, so AccessKey has to be lower case to match. When Press
        // returns false, the search goes on to the next control with that key.
        if (control->AccessKey() == key && control->Press()) return true;
      }
      return false;
    }
  }
  return false;
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kBackgroundMessage:
      // There is no busy check here, so a task's messages are delivered during a busy period too.
      BackgroundTask::Deliver(wparam, lparam);
      return 0;
    case WM_SETCURSOR:
      // DefWindowProc of a child offers WM_SETCURSOR to its parent first, so this also covers the
      // pointer over the controls. Title bar and borders keep their usual pointers.
      if (busy_ && LOWORD(lparam) == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_QUERYENDSESSION:
      if (busy_) return FALSE;  // not while the game folder is being changed
      break;
    case WM_COMMAND:
      // A busy form carries out no click, also none that a disabled control still sends.
      if (busy_) return 0;
      // For a control's notification lparam is its window; for a menu or accelerator it is zero,
      // which finds no control and leads to the default handling.
      if (TControl* control = ControlOf(reinterpret_cast<HWND>(lparam))) {
        control->Command(reinterpret_cast<HWND>(lparam), HIWORD(wparam));
        return 0;
      }
      break;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (TControl* control = ControlOf(item->hwndItem)) {
        control->DrawItem(*item);
        return TRUE;
      }
      break;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(window_, focus)) saved_focus_ = focus;
      } else if (!HIWORD(wparam)) {
        if (saved_focus_ && ::IsWindow(saved_focus_) && ::IsWindowEnabled(saved_focus_)) {
          ::SetFocus(saved_focus_);
        } else {
          FocusFirst();
        }
      }
      // Skips DefWindowProc, which would set the focus to the form window itself.
      return 0;
    case WM_SETFOCUS:
      // Focus that lands on the form itself is handed on to a control, the remembered one if its
      // window still exists.
      if (saved_focus_ && ::IsWindow(saved_focus_)) {
        ::SetFocus(saved_focus_);
      } else {
        FocusFirst();
      }
      return 0;
    case WM_DPICHANGED:
      return 0;  // the layout is fitted when shown, not while the window is open
    case WM_CLOSE:
      if (!busy_) Close();
      return 0;
    case WM_DESTROY: {
      HWND window = window_;
      // Cleared before the application is told, so that code called from there finds no window and
      // Close does nothing; the local copy is still needed for detaching.
      window_ = nullptr;
      win32::DetachWindow(window);
      Application::Instance().FormDestroyed(*this);
      return 0;
    }
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace gui
