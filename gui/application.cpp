#include "gui/application.h"

#include <commctrl.h>

#include <vector>

#include "gui/form.h"
#include "gui/win32_util.h"
#include "platform/win32_handles.h"

namespace gui {

namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect of the common controls the program runs with; null where they have
// none (version 5, or a system before Vista).
TaskDialogIndirectFn TaskDialogFunction() {
  HMODULE comctl = ::GetModuleHandleW(L"comctl32.dll");
  return comctl ? reinterpret_cast<TaskDialogIndirectFn>(
                      reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")))
                : nullptr;
}

// A task dialog with two buttons, the first the default one (`elevates`: it shows the shield
// of a step that asks for administrator rights); the answer, or none where the common
// controls have no task dialog or it fails.
std::optional<int> ShowTaskDialog(HWND owner, const std::wstring& caption, const std::wstring& text,
                                  PCWSTR icon, const TASKDIALOG_BUTTON (&buttons)[2],
                                  bool elevates) {
  const auto task_dialog = TaskDialogFunction();
  if (!task_dialog) return std::nullopt;
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = caption.c_str();
  config.pszMainIcon = icon;
  config.pszContent = text.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = buttons[0].nButtonID;
  if (elevates) {
    config.pfCallback = [](HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR) -> HRESULT {
      if (notification == TDN_CREATED) {
        ::SendMessageW(dialog, TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE, IDYES, TRUE);
      }
      return S_OK;
    };
  }
  int answer = 0;
  if (FAILED(task_dialog(&config, &answer, nullptr, nullptr))) return std::nullopt;
  return answer;
}

// Collects the top-level windows of the calling thread, without child controls. Callers change
// windows only after the enumeration has finished.
std::vector<HWND> ThreadWindows() {
  std::vector<HWND> windows;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// Disables every enabled window of the application for the scope's lifetime, and puts the
// active window and the focused control back afterwards.
class ModalScope {
 public:
  // The active window and the focus are read before any window is disabled, because disabling the
  // window that has the focus takes it away.
  ModalScope() : active_(::GetActiveWindow()), focus_(::GetFocus()) {
    for (HWND window : ThreadWindows()) {
      // Only windows this scope disables itself are remembered. In a nested scope the outer one's
      // windows are already disabled, so the inner destructor leaves them disabled.
      if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
        ::EnableWindow(window, FALSE);
        disabled_.push_back(window);
      }
    }
  }
  ~ModalScope() {
    // Windows are enabled before activation and focus are restored, since a disabled window cannot
    // take the focus. IsWindow skips those destroyed while the box was open.
    for (HWND window : disabled_) {
      if (::IsWindow(window)) ::EnableWindow(window, TRUE);
    }
    if (active_ && ::IsWindow(active_)) ::SetActiveWindow(active_);
    if (focus_ && ::IsWindow(focus_)) ::SetFocus(focus_);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  HWND active_;
  HWND focus_;
  std::vector<HWND> disabled_;
};

}  // namespace

Application& Application::Instance() {
  static Application application;
  return application;
}

Application::Application()
    : title_(ApplicationTitleFromExePath(platform::WideToUtf8(platform::ProgramPath()))) {}

void Application::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  initialised_ = true;
}

void Application::FormCreated(TForm& form) {
  if (!main_form_) main_form_ = &form;
}

void Application::FormDeleted(TForm& form) {
  if (main_form_ == &form) main_form_ = nullptr;
}

void Application::FormDestroyed(TForm& form) {
  if (main_form_ != &form) return;
  main_form_ = nullptr;
  Terminate();
}

void Application::Terminate() {
  // The flag stops Run; the posted WM_QUIT also wakes a waiting loop and ends a modal loop that
  // does not look at the flag.
  terminated_ = true;
  ::PostQuitMessage(0);
}

// Each round empties the queue and then sleeps. The try block lies inside the outer loop, so after
// an error from one message the next is still processed; an error from ShowAtStartup goes to the
// caller.
void Application::Run() {
  if (main_form_) main_form_->ShowAtStartup();
  while (!terminated_) {
    try {
      MSG message;
      // The flag is tested before each message is taken, so this loop dispatches nothing more once
      // a handler has called Terminate.
      while (!terminated_ && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          terminated_ = true;
          break;
        }
        if (main_form_ && main_form_->PreTranslateMessage(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      if (!terminated_) ::WaitMessage();
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
}

void Application::HandleException(const std::exception_ptr& error) {
  error_handler_.Handle(error);
}

void Application::CatchTopLevel(const std::exception_ptr& error) {
  error_handler_.CatchTopLevel(error);
  ::ExitProcess(217);  // not reached: the handler ends the process
}

void Application::ExitProcess(int code) {
  ::ExitProcess(static_cast<UINT>(code));
}

void Application::BeginHandling() {
  ::ReleaseCapture();
  // Handling does not nest: a second error ends the process before reaching this point. So the
  // list can start empty without losing windows still to be restored.
  lost_topmost_.clear();
  for (HWND window : ThreadWindows()) {
    if (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) {
      ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      lost_topmost_.push_back(window);
    }
  }
}

void Application::EndHandling() {
  for (HWND window : lost_topmost_) {
    if (::IsWindow(window)) {
      ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  lost_topmost_.clear();
}

HWND Application::BoxOwner() {
  if (HWND active = ::GetActiveWindow()) return active;
  if (main_form_ && main_form_->Handle()) return main_form_->Handle();
  if (!hidden_owner_) {
    // Never shown, so it has no task-bar button either; the boxes it owns have none.
    hidden_owner_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"Static",
                                      platform::Utf8ToWide(title_).c_str(), WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  return hidden_owner_;
}

bool Application::Confirm(std::string_view text, std::string_view accept, std::string_view decline,
                          bool elevates) {
  HWND owner = BoxOwner();
  const std::wstring caption = platform::Utf8ToWide(title_);
  const std::wstring wide_text = platform::Utf8ToWide(text);
  const std::wstring accept_text = platform::Utf8ToWide(accept);
  const std::wstring decline_text = platform::Utf8ToWide(decline);
  ModalScope modal;
  const TASKDIALOG_BUTTON buttons[] = {{IDYES, accept_text.c_str()},
                                       {IDCANCEL, decline_text.c_str()}};
  if (const auto answer =
          ShowTaskDialog(owner, caption, wide_text, TD_WARNING_ICON, buttons, elevates)) {
    return *answer == IDYES;
  }
  return ::MessageBoxW(owner, wide_text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING) ==
         IDYES;
}

int Application::ShowErrorBox(const std::string& text) {
  HWND owner = BoxOwner();
  const std::wstring caption = platform::Utf8ToWide(title_);
  const std::wstring wide_text = platform::Utf8ToWide(text);
  ModalScope modal;
  if (auto answer = ShowTaskDialogErrorBox(owner, caption, wide_text)) return *answer;
  return ShowFallbackErrorBox(owner, caption, wide_text);
}

std::optional<int> ShowTaskDialogErrorBox(HWND owner, const std::wstring& caption,
                                          const std::wstring& text) {
  const TASKDIALOG_BUTTON buttons[] = {{kAnswerOk, L"&OK"}, {kAnswerAbort, L"Abort"}};
  return ShowTaskDialog(owner, caption, text, TD_ERROR_ICON, buttons, false);
}

namespace {

// Lives on the stack of ShowFallbackErrorBox while the dialog runs. The strings are the caller's;
// the font is owned here because the controls use it without copying it.
struct FallbackBox {
  const std::wstring* caption;
  const std::wstring* text;
  win32::UniqueFont font;
};

constexpr int kFallbackTextId = 100;
constexpr int kFallbackIconId = 101;

void LayOutFallbackBox(HWND dialog, FallbackBox& box) {
  const int ppi = win32::SystemPpi();
  auto px = [ppi](int at96) { return ::MulDiv(at96, ppi, 96); };
  box.font = win32::CreateDefaultFont(ppi);
  HFONT font = box.font ? box.font.get() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  HINSTANCE instance = ::GetModuleHandleW(nullptr);

  // The text wrapped at a readable width.
  RECT text_rect{0, 0, px(420), 0};
  {
    const win32::DcScope dc(dialog);
    const win32::SelectScope select(dc.get(), font);
    ::DrawTextW(dc.get(), box.text->c_str(), -1, &text_rect,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  }
  const int margin = px(11), icon = ::GetSystemMetrics(SM_CXICON);
  const int button_width = px(75), button_height = px(23), gap = px(7);
  const int text_left = margin + icon + margin;
  const int text_width = text_rect.right, text_height = text_rect.bottom;
  const int content_height = std::max(icon, text_height);
  const int client_width =
      std::max(text_left + text_width + margin, 2 * button_width + gap + 2 * margin);
  const int buttons_top = margin + content_height + margin;
  const int client_height = buttons_top + button_height + margin;

  HWND icon_control = ::CreateWindowExW(
      0, L"Static", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin, icon, icon, dialog,
      reinterpret_cast<HMENU>(kFallbackIconId), instance, nullptr);
  ::SendMessageW(icon_control, STM_SETICON,
                 reinterpret_cast<WPARAM>(::LoadIconW(nullptr, IDI_ERROR)), 0);
  HWND text_control = ::CreateWindowExW(
      0, L"Static", box.text->c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, text_left,
      margin, text_width, text_height, dialog, reinterpret_cast<HMENU>(kFallbackTextId), instance,
      nullptr);
  const int ok_left = client_width - margin - 2 * button_width - gap;
  HWND ok = ::CreateWindowExW(
      0, L"Button", L"&OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON,
      ok_left, buttons_top, button_width, button_height, dialog,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kAnswerOk)), instance, nullptr);
  HWND abort = ::CreateWindowExW(
      0, L"Button", L"Abort", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
      ok_left + button_width + gap, buttons_top, button_width, button_height, dialog,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kAnswerAbort)), instance, nullptr);
  for (HWND control : {text_control, ok, abort}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  ::SetWindowTextW(dialog, box.caption->c_str());
  ::SendMessageW(dialog, DM_SETDEFID, kAnswerOk, 0);

  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE));
  RECT outer{0, 0, client_width, client_height};
  ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
  const int outer_width = outer.right - outer.left, outer_height = outer.bottom - outer.top;
  MONITORINFO monitor{sizeof(monitor)};
  ::GetMonitorInfoW(::MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const Rect work{monitor.rcWork.left, monitor.rcWork.top,
                  monitor.rcWork.right - monitor.rcWork.left,
                  monitor.rcWork.bottom - monitor.rcWork.top};
  const Point place = CentreInWorkArea(outer_width, outer_height, work, work);
  ::SetWindowPos(dialog, nullptr, place.x, place.y, outer_width, outer_height, SWP_NOZORDER);
  ::SetFocus(ok);
}

// Dispatch keeps exceptions inside the procedure. An error raised here while the error handler has
// this box open is a second one, so it ends the process.
INT_PTR CALLBACK FallbackBoxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return Dispatch([&]() -> LRESULT {
    switch (message) {
      case WM_INITDIALOG: {
        auto* box = reinterpret_cast<FallbackBox*>(lparam);
        ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        LayOutFallbackBox(dialog, *box);
        return FALSE;  // the focus is set
      }
      case WM_COMMAND:
        switch (LOWORD(wparam)) {
          case kAnswerOk:
          case kAnswerAbort:
          case IDCANCEL:
            ::EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  });
}

}  // namespace

int ShowFallbackErrorBox(HWND owner, const std::wstring& caption, const std::wstring& text) {
  // An empty template: the dialog lays itself out in WM_INITDIALOG.
  struct alignas(4) Template {
    // DLGTEMPLATE must be aligned to four bytes. The zero words after it mean no menu, the
    // standard dialog class and an empty title; the item count is zero too.
    DLGTEMPLATE header;
    WORD menu, window_class, title;
  } dialog_template{};
  dialog_template.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog_template.header.dwExtendedStyle = WS_EX_DLGMODALFRAME;
  FallbackBox box{&caption, &text, {}};
  const INT_PTR answer =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), &dialog_template.header, owner,
                                FallbackBoxProc, reinterpret_cast<LPARAM>(&box));
  // Everything else, including a dialog that could not be created, counts as cancel, so the error
  // handler returns without stopping the program.
  if (answer == kAnswerOk || answer == kAnswerAbort) return static_cast<int>(answer);
  return kAnswerCancel;
}

}  // namespace gui
