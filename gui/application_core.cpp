/*
 * Decides what becomes of an error and leaves the box and the process exit to the host. Handle
 * classifies the error, brackets the work with BeginHandling and EndHandling, and shows a box only
 * for a standard one. level_ and halting_ carry the state between calls: a second error during
 * handling, or Abort in the box, ends the process with kExitAfterFailure.
 */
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

namespace {

// Windows-1252 code points for the bytes 0x80..0x9F; the undefined ones map to themselves
// as C1 controls, as Windows' own conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    // Only 0x80 to 0x9F need the table: 0x80 becomes 0x20AC, while 0xE9 is the same code point in
    // both.
    wide.push_back(byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t{byte});
  }
  return base::Utf16ToUtf8(wide);
}

}  // namespace

std::string PrepareErrorMessage(std::string_view message) {
  std::string text = base::IsValidWtf8(message) ? std::string(message) : Cp1252ToUtf8(message);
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
