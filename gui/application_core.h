// The portable half of the application object: its title, the error box's text and the
// error handler's rules (nesting, abort, silence before initialisation). The Windows half
// (gui/application.h) supplies the box and the process exit through ErrorHandlerHost.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace gui {

// The application title for the executable at `exe_path`: its file name without folder and
// without its last extension ("C:\Temp\Install.en.exe" → "Install.en").
std::string ApplicationTitleFromExePath(std::string_view exe_path);

// An error's message as the box shows it: converted to UTF-8 when it is not valid UTF-8
// (taken as Windows-1252 text; the program's own text, WTF-8 with a lone surrogate from a
// Windows name, counts as valid), with a full stop appended unless it is empty or already
// ends in one.
std::string PrepareErrorMessage(std::string_view message);

// The whole text of the error box for a prepared message: the message, an empty line and
// the two instruction lines, with CR LF line breaks.
std::string BuildErrorBoxText(std::string_view prepared_message);

// Answers of the error box.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
inline constexpr int kAnswerAbort = 7;

// The exit code when the program ends because of a failure: Abort in the error box, or a
// second error while one is being handled. A caller that reads the exit code (an installer
// client, a script, a launcher) must not read success after a failure, so it is the code of
// a failed unattended installation.
inline constexpr int kExitAfterFailure = 4;

// What kind of error reached the handler.
enum class ErrorKind {
  kStandard,     // std::exception or a descendant other than EAbort: shown
  kAbort,        // EAbort or a descendant: silent
  kNotStandard,  // an object of any other type: silent
};

// Classifies an exception by its type; a null pointer counts as not standard. The message
// of a standard error is Exception's message, else what() of any other std::exception
// (std::bad_alloc, std::system_error ...), so that no failure of the standard type passes
// silently.
ErrorKind ClassifyError(const std::exception_ptr& error, std::string* message);

// What the error handler needs from the system around it.
class ErrorHandlerHost {
 public:
  virtual ~ErrorHandlerHost() = default;
  virtual bool Initialised() const = 0;
  virtual bool Terminated() const = 0;
  // Shows the error box modally with `text` and returns its answer.
  virtual int ShowErrorBox(const std::string& text) = 0;
  // Ends the process with `code`. A real host does not return; a test host may.
  virtual void ExitProcess(int code) = 0;
  // Around the handling of one error: release the mouse capture and take away the
  // stay-on-top status of the application's windows; afterwards put both back.
  virtual void BeginHandling() {}
  virtual void EndHandling() {}
};

// The application's one error handler.
class ErrorHandler {
 public:
  explicit ErrorHandler(ErrorHandlerHost& host) : host_(host) {}

  // Handles one error: shows it or stays silent, and returns; or ends the process with
  // kExitAfterFailure (Abort, or an error arriving while another is being handled).
  void Handle(ErrorKind kind, const std::string& message);
  void Handle(const std::exception_ptr& error);

  // The top-level catcher for an error that escaped the start-up sequence: shows it and
  // ends the process with 217 (OK) or kExitAfterFailure (Abort), or ends it with
  // kExitAfterFailure at once when halting or already catching.
  void CatchTopLevel(const std::exception_ptr& error);

  int nesting_level() const { return level_; }
  bool halting() const { return halting_; }
  bool no_more_messages() const { return no_more_messages_; }

 private:
  void ShowErrorBox(const std::string& message);

  ErrorHandlerHost& host_;
  int level_ = 0;
  bool halting_ = false;
  bool no_more_messages_ = false;
  bool catching_top_level_ = false;
};

}  // namespace gui
