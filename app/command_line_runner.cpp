#include "app/command_line_runner.h"

#include <string>

#include "app/command_line.h"
#include "app/restorer_handoff.h"
#include "app/unattended.h"
#include "gui/application.h"
#include "gui/application_core.h"
#include "platform/os_services.h"
#include "platform/system_library.h"
#include "platform/win32_api.h"
#include "platform/win32_handles.h"

namespace app {
namespace {

// Where text for a person goes: the standard handle the program was given (a console, a
// file or a pipe), else the console of the process that started it, else nowhere.
class Console {
 public:
  // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
  bool Write(DWORD which, const std::string& text) {
    HANDLE handle = ::GetStdHandle(which);
    if (!Usable(handle)) {
      if (!Attach()) return false;
      handle = conout_.get();
    }
    DWORD mode = 0, written = 0;
    if (::GetConsoleMode(handle, &mode)) {
      const std::wstring wide = platform::Utf8ToWide(text);
      return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                             nullptr) != 0;
    }
    return ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) !=
           0;
  }

 private:
  static bool Usable(HANDLE handle) {
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
  }

  bool Attach() {
    if (!tried_) {
      tried_ = true;
      if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        conout_.reset(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
      }
    }
    return static_cast<bool>(conout_);
  }

  bool tried_ = false;
  platform::UniqueFile conout_;
};

class WindowsFrontend : public unattended::Frontend {
 public:
  void ReportFailure(const std::string& message, bool usage_error, bool no_boxes) override {
    const std::string text =
        usage_error ? message + "\r\n\r\n/? shows the command line's usage." : message;
    const bool written = console_.Write(STD_ERROR_HANDLE, text + "\r\n");
    if (no_boxes) return;
    // A command-line error, like the usage, goes to the console when there is one.
    if (usage_error) {
      if (!written) Box(text, MB_ICONERROR);
      return;
    }
    // The application's error box, as the window shows a failed installation; either
    // answer ends the program with the failure's exit code.
    gui::Application& application = gui::Application::Instance();
    application.Initialize();
    application.ShowErrorBox(gui::BuildErrorBoxText(gui::PrepareErrorMessage(message)));
  }

  void ShowUsage(const std::string& text) override {
    if (!console_.Write(STD_OUTPUT_HANDLE, text)) Box(text, MB_ICONINFORMATION);
  }

  void Note(const std::string& text) override { console_.Write(STD_ERROR_HANDLE, text + "\r\n"); }

 private:
  static void Box(const std::string& text, UINT icon) {
    const std::wstring caption = platform::Utf8ToWide(
        gui::ApplicationTitleFromExePath(platform::WideToUtf8(platform::ProgramPath())));
    ::MessageBoxW(nullptr, platform::Utf8ToWide(text).c_str(), caption.c_str(), MB_OK | icon);
  }

  Console console_;
};

}  // namespace

unattended::Outcome RunCommandLine() {
  const std::string line = platform::WideToUtf8(::GetCommandLineW());
  const std::string_view arguments =
      command_line::ArgumentsOf(line, platform::WideToUtf8(platform::ProgramPath()));
  if (arguments.find_first_not_of(" \t") == std::string_view::npos) return {};
  platform::OsServices& os = platform::SystemServices();
  WindowsFrontend frontend;
  // The copy that a restorer in a backup folder hands its restore to (restorer_handoff.h).
  std::string_view restorer_arguments;
  if (auto handoff = restorer::Handoff::Take(arguments, restorer_arguments)) {
    const command_line::ParseResult parsed = command_line::Parse(restorer_arguments);
    handoff->Prepare(unattended::RestoreTarget(parsed, os));
    // A successful restore removes the restorer and the backup folder while it still holds
    // the game folder's lock: an installation that came in between would write its own
    // restorer there, for this copy to delete.
    bool finished = false;
    unattended::Outcome outcome = unattended::Start(parsed, os, frontend, [&] {
      handoff->Finish(command_line::kExitDone);
      finished = true;
    });
    if (!outcome.exit_code) outcome.exit_code = command_line::kExitUsage;  // never a window
    if (!finished) handoff->Finish(*outcome.exit_code);
    return outcome;
  }
  const command_line::ParseResult parsed = command_line::Parse(arguments);
  if (const auto exit_code = restorer::RunFromTemporaryCopy(parsed, arguments, os)) {
    return {.exit_code = exit_code};
  }
  return unattended::Start(parsed, os, frontend);
}

}  // namespace app
