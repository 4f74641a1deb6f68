// A form: a top-level window whose layout comes from the RCDATA resource named after its
// class, fitted from its design resolution to the monitor's. Windows only.
//
// A derived form's constructor finds its controls by name, binds its handlers by the names
// the layout uses, then calls Loaded(), which runs the creation handler and fits the form.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/controls.h"
#include "gui/layout.h"
#include "gui/metrics.h"
#include "gui/win32_util.h"

namespace gui {

class TForm {
 public:
  // Loads the layout "CLASSNAME" and creates the (hidden) window and its controls at the
  // layout's design resolution. Raises EResNotFound when the resource is missing and the
  // application requires it, LayoutError when the layout is faulty.
  explicit TForm(const std::string& class_name);
  // The same from a layout given in code.
  TForm(const std::string& class_name, Layout layout);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  HWND Handle() const { return window_; }
  const std::string& ClassName() const { return class_name_; }
  // The resolution the layout is fitted to now.
  int CurrentPpi() const { return current_ppi_; }
  HFONT Font() const;
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int result) { modal_result_ = result; }

  // The control named `name` of type T; LayoutError when there is none.
  template <typename T>
  T* Find(const std::string& name) const {
    return static_cast<T*>(
        FindControl(name, [](TControl* control) { return dynamic_cast<T*>(control) != nullptr; }));
  }
  // Makes `handler` available under `name` for the layout's event properties.
  void Bind(const std::string& name, EventHandler handler);

  // Fits the form to its monitor's resolution when it differs from the current one (before
  // its windows exist: the sizes and font they are then made with).
  void ScaleTo(int ppi);
  // Shows the form with the process's start-up show value (first show of the main form).
  void ShowAtStartup();
  void Show(WindowState state = WindowState::kNormal);
  // Closes the form; closing the main form ends the application.
  void Close();

  // Keyboard handling of the form (tab order, Enter, Escape, access keys), and the input a
  // busy form drops. True when the message was used and must not be dispatched.
  bool PreTranslateMessage(MSG& message);

  // A busy form takes no input while it still paints and can be moved: the controls that
  // take input are disabled (and enabled again afterwards, with the focus put back), input
  // and clicks that reach it anyway are dropped (queued before, or a click posted to a
  // disabled button, which some systems still carry out), it cannot be closed, and the
  // mouse pointer over it shows that it is busy.
  void SetBusy(bool busy);
  bool Busy() const { return busy_; }

  // The message with which a BackgroundTask's thread reaches the form (gui/background.h).
  static constexpr UINT kBackgroundMessage = WM_APP + 1;

 protected:
  // Ends construction: binds the layout's events, runs the creation handler (an escaping
  // error goes to the error handler), fits the layout to the monitor and registers the form
  // with the application.
  void Loaded();

 private:
  // The form's window procedure (win32::WindowProcFor), past the error guard.
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void CreateFormWindow();
  void ResizeToClient();
  void CentreOnScreen();
  TControl* ControlOf(HWND window) const;
  // The first control named `name` that `is_wanted` accepts; LayoutError when there is none.
  TControl* FindControl(const std::string& name, bool (*is_wanted)(TControl*)) const;
  std::vector<TControl*> TabOrder() const;
  void MoveFocus(bool backwards);
  void FocusFirst();
  TBitBtn* DefaultButton() const;
  EventHandler Handler(const std::string& name) const;
  bool OwnsWindow(HWND window) const;
  // Sets the mouse pointer for the window under it, when that is this form or a part of it.
  void UpdateCursor() const;

  std::string class_name_;
  Layout layout_;
  std::vector<std::unique_ptr<TControl>> controls_;
  // Few, and looked up once each when the layout is read: a list is enough.
  std::vector<std::pair<std::string, EventHandler>> handlers_;
  HWND window_ = nullptr;
  int design_ppi_ = 96;
  int current_ppi_ = 96;
  int client_width_ = 0, client_height_ = 0;
  bool scaled_ = true;
  bool dialog_frame_ = false;
  bool centre_ = false;
  bool shown_once_ = false;
  int modal_result_ = 0;
  win32::UniqueFont font_;
  win32::UniqueIcon big_icon_, small_icon_;
  HWND saved_focus_ = nullptr;
  HWND enter_down_in_ = nullptr;
  bool busy_ = false;
  std::vector<TControl*> disabled_while_busy_;
  HWND focus_before_busy_ = nullptr;
};

}  // namespace gui
