#include "app/unattended.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/logging_services.h"
#include "gui/layout.h"
#include "install/backup.h"
#include "base/errors.h"
#include "install/game_folder.h"
#include "install/installer.h"
#include "install/uninstall_entry.h"
#include "base/messages.h"

namespace unattended {
namespace {

using command_line::Action;

constexpr char kLayoutResource[] = "TFORM1";
constexpr char kFolderControl[] = "CestaEdit";

// The log file: one line per step, each with the local time.
class Log {
 public:
  explicit Log(platform::OsServices& os) : os_(os) {}

  // Creates the file; the system's reason when it cannot.
  std::optional<std::string> Open(const std::string& path) {
    platform::CreateFileResult created = os_.CreateOrReplaceFile(path);
    if (!created.file) return created.error_text;
    file_ = std::move(created.file);
    return std::nullopt;
  }

  void Line(const std::string& text) {
    if (!file_) return;
    const platform::CivilTime now = os_.CurrentLocalTime();
    // Digits by hand: printf's formatting code would be a tenth of the program's size.
    const auto two = [](int value, char after) {
      return std::string{static_cast<char>('0' + value / 10 % 10),
                         static_cast<char>('0' + value % 10), after};
    };
    const std::string stamp = two(now.year / 100, '\0').substr(0, 2) + two(now.year, '-') +
                              two(now.month, '-') + two(now.day, ' ') + two(now.hour, ':') +
                              two(now.minute, ':') + two(now.second, ' ') + " ";
    const std::string line = stamp + text + "\r\n";
    file_->Write(line.data(), line.size());
  }

 private:
  platform::OsServices& os_;
  std::unique_ptr<platform::File> file_;
};

// The folder field's text before the lookup: what the window's layout gives it.
std::string LayoutFolderText(platform::OsServices& os) {
  const auto bytes = os.FindResource(kLayoutResource, platform::kRcData);
  if (!bytes) {
    throw Exception(messages::Format(messages::kFormResourceNotFound, {"TForm1"}));
  }
  const gui::Layout layout = gui::ParseLayout(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  const gui::LayoutObject* edit = layout.FindControl(kFolderControl);
  return edit ? edit->Text("Text", "") : "";
}

std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

// TEMPORARY BRIDGE (issue 14), until the installation's transaction writes the restorer
// and registers the uninstall entry itself: the restorer goes into the backup folder that
// KeepOriginals made, and the entry points at it. A restorer that cannot be written leaves
// the installation without an entry (logged), as before this bridge.
void BridgeRegisterUninstallEntry(platform::OsServices& os, const std::string& target,
                                  const std::string& payload, Log& log) {
  const std::string restorer = install::uninstall::RestorerPathFor(target);
  std::string error;
  if (!os.CopyRestorer(restorer, error)) {
    log.Line(messages::Format(messages::kCannotWriteRestorer, {restorer, error}));
    return;
  }
  const auto bytes = os.FindResource(payload, platform::kRcData);
  install::uninstall::Register(os, target, restorer, bytes ? bytes->size() : 0);
  log.Line("Uninstall entry: HKEY_CURRENT_USER\\" + install::uninstall::EntryKeyFor(target));
}

// TEMPORARY BRIDGE (issue 14), until RestoreOriginals removes the restorer and the entry
// itself: after a restore, the restorer (unless it is the running program, which a copy of
// it removes afterwards), the then empty backup folder and the entry go.
void BridgeRemoveRestorer(platform::OsServices& os, const std::string& target) {
  const std::string restorer = install::uninstall::RestorerPathFor(target);
  os.DeleteFile(restorer);
  os.DeleteFile(restorer + platform::kPartialCopySuffix);
  os.RemoveFolder(install::backup::BackupFolderFor(target));
  install::uninstall::Unregister(os, target);
}

// The folder text of an installation or a restore: /DIR= or /D=, else the lookup's.
std::string FolderText(platform::OsServices& os, const command_line::Options& options) {
  return options.folder ? *options.folder : install::LookUpGameFolder(os, LayoutFolderText(os));
}

int Install(platform::OsServices& os, const command_line::Options& options,
            const std::string& folder_text, Log& log) {
  const std::string target = install::TargetFolderFor(folder_text);
  log.Line("Payload: " + options.payload);
  log.Line("Target folder: " + target);
  install::backup::KeepOriginals(os, target, options.payload,
                                 [&](const std::string& s) { log.Line(s); });
  BridgeRegisterUninstallEntry(os, target, options.payload, log);
  LoggingServices logged(os, target, [&](const std::string& s) { log.Line(s); });
  install::RozbalZipAInstaluj(logged, folder_text, options.payload);
  log.Line("Installed.");
  return command_line::kExitDone;
}

}  // namespace

int Run(const command_line::ParseResult& parsed, platform::OsServices& os, Frontend& frontend) {
  const command_line::Options& options = parsed.options;
  Log log(os);
  if (options.log_file) {
    if (const auto reason = log.Open(*options.log_file)) {
      frontend.ReportFailure(
          messages::Format(messages::kUnableToCreateFileWithReason, {*options.log_file, *reason}),
          true, options.very_silent);
      return command_line::kExitUsage;
    }
  }
  if (!parsed.error.empty()) {
    log.Line("Command-line error: " + parsed.error);
    frontend.ReportFailure(parsed.error, true, options.very_silent);
    return command_line::kExitUsage;
  }
  if (options.action == Action::kHelp) {
    frontend.ShowUsage(command_line::Usage());
    return command_line::kExitDone;
  }

  try {
    const std::string folder_text = FolderText(os, options);
    if (options.action == Action::kInstall) return Install(os, options, folder_text, log);

    const std::string target = install::TargetFolderFor(folder_text);
    log.Line("Restore in: " + target);
    if (!install::backup::RestoreOriginals(os, target,
                                           [&](const std::string& s) { log.Line(s); })) {
      const std::string message =
          messages::Format(messages::kNoBackup, {install::backup::BackupFolderFor(target)});
      log.Line("Error: " + message);
      frontend.ReportFailure(message, false, options.very_silent);
      return command_line::kExitNoBackup;
    }
    BridgeRemoveRestorer(os, target);
    log.Line("Restored.");
    return command_line::kExitDone;
  } catch (...) {
    const std::string message = MessageOf(std::current_exception());
    log.Line("Error: " + message);
    frontend.ReportFailure(message, false, options.very_silent);
    return command_line::kExitFailed;
  }
}

std::optional<std::string> RestoreTarget(const command_line::ParseResult& parsed,
                                         platform::OsServices& os) {
  if (!parsed.error.empty() || parsed.options.action != Action::kRestore) return std::nullopt;
  try {
    return install::TargetFolderFor(FolderText(os, parsed.options));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace unattended
