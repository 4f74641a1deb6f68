// The application object: start-up settings, the event loop, termination, the error handler
// with its error box, and the top-level catcher. One per process. Windows only.
#pragma once

#include <windows.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/application_core.h"

namespace gui {

class TForm;

class Application final : public ErrorHandlerHost {
 public:
  static Application& Instance();

  // Start-up settings.
  void SetRequireDerivedFormResource(bool on) { require_form_resource_ = on; }
  bool RequireDerivedFormResource() const { return require_form_resource_; }
  void SetScaled(bool on) { scaled_ = on; }
  bool Scaled() const { return scaled_; }
  void SetMainFormOnTaskBar(bool on) { main_form_on_task_bar_ = on; }
  bool MainFormOnTaskBar() const { return main_form_on_task_bar_; }

  // Initialises the common controls and marks the application initialised (errors are
  // shown from now on).
  void Initialize();

  // Creates a form of type T and stores it in `reference` before T's construction runs, so
  // that the creation handler can reach the form through it; resets it when construction
  // fails and lets the error go on. The first form created becomes the main form.
  template <typename T>
  void CreateForm(T*& reference) {
    void* memory = ::operator new(sizeof(T));
    reference = static_cast<T*>(memory);
    try {
      new (memory) T();
    } catch (...) {
      reference = nullptr;
      ::operator delete(memory);
      throw;
    }
  }

  // Shows the main form with the start-up show value and runs the event loop until the
  // application is terminated.
  void Run();
  void Terminate();

  // The error handler, for dispatchers and guards.
  void HandleException(const std::exception_ptr& error);
  // The top-level catcher for errors that escape the start-up sequence; does not return.
  [[noreturn]] void CatchTopLevel(const std::exception_ptr& error);

  const std::string& Title() const { return title_; }
  TForm* MainForm() const { return main_form_; }
  // Called by a form when its construction is far enough: the first becomes the main form.
  void FormCreated(TForm& form);
  // The form's window was destroyed: closing the main form terminates the application.
  void FormDestroyed(TForm& form);
  // The form object goes away (its window may never have been closed).
  void FormDeleted(TForm& form);

  // A question in a box like the error box (the application's title as its caption, the
  // warning icon) with two buttons: `accept` (the default; with the administrator shield
  // when `elevates`) and `decline`, which Escape and the close box answer too. True when
  // accepted.
  bool Confirm(std::string_view text, std::string_view accept, std::string_view decline,
               bool elevates);

  // ErrorHandlerHost
  bool Initialised() const override { return initialised_; }
  bool Terminated() const override { return terminated_; }
  int ShowErrorBox(const std::string& text) override;
  void ExitProcess(int code) override;
  void BeginHandling() override;
  void EndHandling() override;

 private:
  Application();

  ErrorHandler error_handler_{*this};
  bool require_form_resource_ = false;
  bool scaled_ = false;
  bool main_form_on_task_bar_ = false;
  bool initialised_ = false;
  bool terminated_ = false;
  std::string title_;
  TForm* main_form_ = nullptr;
  std::vector<HWND> lost_topmost_;
  HWND hidden_owner_ = nullptr;

  // The owner of a box: the active window, else the main form, else a hidden window of the
  // application's own, so that a box never has a task-bar button of its own.
  HWND BoxOwner();
};

// Runs `body` (returning LRESULT) and hands any escaping error to the error handler, so that
// no C++ exception crosses a Win32 callback. Returns `fallback` after an error.
template <typename Body>
LRESULT Dispatch(Body&& body, LRESULT fallback = 0) noexcept {
  try {
    return body();
  } catch (...) {
    try {
      Application::Instance().HandleException(std::current_exception());
    } catch (...) {
      // The handler itself raised: nothing may leave a window procedure.
    }
    return fallback;
  }
}

// The error box as the library's own dialog, for systems without the task dialog: same
// caption, text, icon and buttons; returns 1 (OK), 7 (Abort) or 2 (Escape, close box).
int ShowFallbackErrorBox(HWND owner, const std::wstring& caption, const std::wstring& text);

// The error box as a task dialog; nullopt when the system has no TaskDialogIndirect.
std::optional<int> ShowTaskDialogErrorBox(HWND owner, const std::wstring& caption,
                                          const std::wstring& text);

}  // namespace gui
