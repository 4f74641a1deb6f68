#include "gui/application_core.h"

#include "base/errors.h"
#include "base/messages.h"
#include "base/text.h"

namespace gui {

std::string ApplicationTitleFromExePath(std::string_view exe_path) {
  // The folder is cut off first, so a dot in it does not count: "C:\v1.2\setup" gives "setup". The
  // colon covers "C:setup.exe".
  const size_t slash = exe_path.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

std::string PrepareErrorMessage(std::string_view message) {
  std::string text =
      base::IsValidWtf8(message) ? std::string(message) : base::Cp1252ToUtf8(message);
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string BuildErrorBoxText(std::string_view prepared_message) {
  return messages::Format(messages::kErrorBoxFormat, {prepared_message, "\r\n\r\n", "\r\n"});
}

ErrorKind ClassifyError(const std::exception_ptr& error, std::string* message) {
  if (!error) return ErrorKind::kNotStandard;
  // EAbort is caught ahead of the broader types, or it would be shown; the silent kinds leave
  // message untouched.
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return ErrorKind::kAbort;
  } catch (const Exception& e) {
    if (message) *message = e.Message();
    return ErrorKind::kStandard;
  } catch (const std::exception& e) {
    const char* what = e.what();
    if (message && what) *message = what;
    return ErrorKind::kStandard;
  } catch (...) {
    return ErrorKind::kNotStandard;
  }
}

void ErrorHandler::Handle(const std::exception_ptr& error) {
  std::string message;
  const ErrorKind kind = ClassifyError(error, &message);
  Handle(kind, message);
}

void ErrorHandler::Handle(ErrorKind kind, const std::string& message) {
  if (level_ >= 2) return;  // the process is already ending
  // The first error raises level_ from 0 to 1. One arriving before that call returns, for instance
  // while the box is open, raises it to 2.
  if (level_ == 1) {
    level_ = 2;
    halting_ = true;
    host_.ExitProcess(kExitAfterFailure);
    return;
  }
  level_ = 1;
  host_.BeginHandling();
  struct Done {
    ErrorHandler& self;
    ~Done() {
      self.host_.EndHandling();
      // Runs also when showing the box throws. Level 2 is kept, so later errors are ignored while
      // the process ends.
      if (self.level_ == 1) self.level_ = 0;
    }
  } done{*this};
  if (kind == ErrorKind::kStandard) ShowErrorBox(message);
}

void ErrorHandler::ShowErrorBox(const std::string& message) {
  if (no_more_messages_) return;
  const std::string text = PrepareErrorMessage(message);
  if (!host_.Initialised() || host_.Terminated()) return;
  const int answer = host_.ShowErrorBox(BuildErrorBoxText(text));
  if (answer == kAnswerAbort) {
    no_more_messages_ = true;
    halting_ = true;
    host_.ExitProcess(kExitAfterFailure);
  }
}

void ErrorHandler::CatchTopLevel(const std::exception_ptr& error) {
  if (halting_ || catching_top_level_) {
    host_.ExitProcess(kExitAfterFailure);
    return;
  }
  catching_top_level_ = true;
  Handle(error);
  if (halting_) return;  // a test host's ExitProcess came back
  host_.ExitProcess(217);
}

}  // namespace gui
