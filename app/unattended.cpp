#include "app/unattended.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "app/logging_services.h"
#include "gui/layout.h"
#include "install/backup.h"
#include "base/errors.h"
#include "install/folder_rights.h"
#include "install/game_folder.h"
#include "install/installer.h"
#include "install/payload.h"
#include "install/registry_names.h"
#include "install/zip_reader.h"
#include "base/ascii.h"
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

// A path as Windows resolves it, for comparing: one kind of separator, no "." or ".."
// components, no blanks or dots at a component's end (Windows drops them), ASCII letters in
// lower case, and no extended-length prefix.
std::string ComparablePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.starts_with("\\\\?\\")) path.erase(0, 4);
  std::vector<std::string> parts;
  size_t start = 0;
  const bool unc = path.starts_with("\\\\");
  for (;;) {
    const size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    while (!part.empty() && (part.back() == ' ' || part.back() == '.') && part != "." &&
           part != "..") {
      part.pop_back();
    }
    if (part == "..") {
      if (parts.size() > 1) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(base::AsciiLower(part));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string joined = unc ? "\\\\" : "";
  for (const std::string& part : parts) joined += part + "\\";
  return joined;
}

// Whether a log at `log_path` would write over a file that an installation into
// `target_folder` replaces or keeps, or into its backup folder: the payloads' members,
// "preload\fmisc.viv", and whatever the backup record lists.
bool LogCollides(platform::OsServices& os, const std::string& log_path,
                 const std::string& target_folder) {
  const std::string log = ComparablePath(log_path);
  if (log.starts_with(ComparablePath(install::backup::BackupFolderFor(target_folder)))) {
    return true;
  }
  std::vector<std::string> relatives = {std::string(install::kPreloadFolderName) + "\\" +
                                        install::kGameDataFileName};
  for (const char* payload : {"1080", "4K"}) {
    const auto bytes = os.FindResource(payload, platform::kRcData);
    if (!bytes) continue;
    try {
      install::zip::ZipReader reader(os, *bytes, payload);
      for (const std::string& path : install::MemberOutputPaths(reader, "\\")) {
        relatives.push_back(path.substr(1));
      }
    } catch (const Exception&) {
      // A payload that cannot be read fails the installation on its own.
    }
  }
  try {
    const auto record = install::backup::LoadRecord(
        os, install::backup::BackupFolderFor(target_folder), install::PayloadRegistryNames(os));
    if (record) {
      for (const auto* list : {&record->done.kept, &record->done.added, &record->done.returning}) {
        relatives.insert(relatives.end(), list->begin(), list->end());
      }
    }
  } catch (const Exception&) {
    // A damaged record stops the run by itself.
  }
  return std::any_of(relatives.begin(), relatives.end(), [&](const std::string& relative) {
    return ComparablePath(target_folder + relative) == log;
  });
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

// The folder text of an installation or a restore: /DIR= or /D=, else the lookup's.
std::string FolderText(platform::OsServices& os, const command_line::Options& options) {
  return options.folder ? *options.folder : install::LookUpGameFolder(os, LayoutFolderText(os));
}

int Install(platform::OsServices& os, const command_line::Options& options,
            const std::string& folder_text, Log& log) {
  const std::string target = install::TargetFolderFor(folder_text);
  log.Line("Payload: " + options.payload);
  log.Line("Target folder: " + target);
  // Refused before anything is written; an unattended run never asks for elevation.
  if (install::LacksRightsFor(os, folder_text) && !os.IsElevated()) {
    throw Exception(messages::Format(messages::kFolderNeedsRights, {folder_text}));
  }
  LoggingServices logged(os, [&](const std::string& s) { log.Line(s); });
  install::RozbalZipAInstaluj(logged, folder_text, options.payload,
                              {.log = [&](const std::string& s) { log.Line(s); }});
  log.Line("Installed.");
  return command_line::kExitDone;
}

}  // namespace

int Run(const command_line::ParseResult& parsed, platform::OsServices& os, Frontend& frontend) {
  const command_line::Options& options = parsed.options;
  if (parsed.error.empty() && options.action == Action::kHelp) {
    frontend.ShowUsage(command_line::Usage());
    return command_line::kExitDone;
  }
  // The folder comes first: the log must not land on anything the run acts on.
  std::optional<std::string> folder_text = options.folder;
  std::exception_ptr lookup_error;
  if (!folder_text) {
    try {
      folder_text = FolderText(os, options);
    } catch (...) {
      lookup_error = std::current_exception();
    }
  }
  Log log(os);
  if (options.log_file) {
    if (folder_text && LogCollides(os, *options.log_file, install::TargetFolderFor(*folder_text))) {
      frontend.ReportFailure(messages::Format(messages::kLogInTheWay, {*options.log_file}), true,
                             options.very_silent);
      return command_line::kExitUsage;
    }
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

  try {
    if (lookup_error) std::rethrow_exception(lookup_error);
    if (options.action == Action::kInstall) return Install(os, options, *folder_text, log);

    const std::string target = install::TargetFolderFor(*folder_text);
    log.Line("Restore in: " + target);
    if (!install::backup::RestoreOriginals(os, target,
                                           [&](const std::string& s) { log.Line(s); })) {
      const std::string message =
          messages::Format(messages::kNoBackup, {install::backup::BackupFolderFor(target)});
      log.Line("Error: " + message);
      frontend.ReportFailure(message, false, options.very_silent);
      return command_line::kExitNoBackup;
    }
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
