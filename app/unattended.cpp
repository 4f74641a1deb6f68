#include "app/unattended.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>

#include "app/logging_services.h"
#include "base/folder_text.h"
#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "install/identity.h"
#include "gui/layout.h"
#include "install/backup/backup.h"
#include "install/folder_lock.h"
#include "install/folder_rights.h"
#include "install/game_files.h"
#include "install/game_folder.h"
#include "install/installer.h"
#include "install/payload.h"
#include "install/registry/registry_names.h"

namespace unattended {
namespace {

using command_line::Action;

constexpr char kLayoutResource[] = "TFORM1";
// Has to match the name of the edit control in the layout; otherwise the lookup starts from an
// empty text.
constexpr char kFolderControl[] = "CestaEdit";

// Appends `value` in decimal with `width` digits, each of `fields` followed by its separator:
// "2025-06-01 12:00:00". By hand: printf's formatting code would be a tenth of the program's
// size.
struct Field {
  int value;
  int width;
  char after;  // '\0': nothing
};
// Digits beyond the width are dropped from the left and missing ones become zeros: 7 in width 3
// gives "007", and 123 in width 2 gives "23".
void AppendFields(std::string& out, std::initializer_list<Field> fields) {
  for (const Field& field : fields) {
    int value = field.value;
    for (int place = field.width - 1; place >= 0; --place) {
      // The divisor is 10 to the power of the place, so the highest digit comes out first: for
      // 2025 in width 4, 2025 / 1000 % 10 gives 2, then 2025 / 100 % 10 gives 0.
      int divisor = 1;
      for (int i = 0; i < place; ++i) divisor *= 10;
      out += static_cast<char>('0' + value / divisor % 10);
    }
    if (field.after) out += field.after;
  }
}

// The folder field's text before the lookup: what the window's layout gives it.
std::string LayoutFolderText(platform::OsServices& os) {
  const auto bytes = os.FindResource(kLayoutResource, platform::kRcData);
  if (!bytes) {
    throw Exception(messages::Format(messages::kFormResourceNotFound, {"TForm1"}));
  }
  const gui::Layout layout = gui::ParseLayout(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  const gui::LayoutObject* edit = layout.FindControl(kFolderControl);
  // A layout without the control is no error here: the lookup then gets an empty default. Only a
  // missing resource throws.
  return edit ? edit->Text("Text", "") : "";
}

// A path as Windows resolves it, for comparing: one kind of separator, no "." or ".."
// components, no blanks or dots at a component's end (Windows drops them), ASCII letters in
// lower case, and no extended-length prefix.
std::string ComparablePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  // Must follow the replacement of slashes, so that a prefix written with forward slashes is
  // recognised too.
  if (path.starts_with("\\\\?\\")) path.erase(0, 4);
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty components are dropped below, which would lose the two leading separators of a network
  // path, so they are remembered here and put back at the end.
  const bool unc = path.starts_with("\\\\");
  for (;;) {
    const size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    while (!part.empty() && (part.back() == ' ' || part.back() == '.') && part != "." &&
           part != "..") {
      part.pop_back();
    }
    if (part == "..") {
      // The first component stays, so ".." cannot climb above a drive: "C:\..\Games" becomes
      // "c:\games\".
      if (parts.size() > 1) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(base::AsciiLower(part));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string joined = unc ? "\\\\" : "";
  // Each component gets a separator after it, the last one too, so a prefix test matches whole
  // components: "c:\g\old\" is no prefix of "c:\g\older\log.txt\". A file's path ends in a
  // separator as well, which is harmless as both sides of a comparison pass through here.
  for (const std::string& part : parts) joined += part + "\\";
  return joined;
}

// Whether a log at `log_path` would write over a file that an installation into
// `target_folder` replaces or keeps, or into its backup folder: the payload's `members`
// (relative to the game folder), "preload\fmisc.viv", whatever the backup record lists, and
// the folder's lock file.
bool LogCollides(platform::OsServices& os, const std::string& log_path,
                 const std::string& target_folder, const std::vector<std::string>& members) {
  const std::string log = ComparablePath(log_path);
  if (log.starts_with(ComparablePath(install::BackupFolderFor(target_folder)))) {
    return true;
  }
  std::vector<std::string> relatives = members;
  relatives.push_back(std::string(install::kPreloadFolderName) + "\\" + install::kGameDataFileName);
  relatives.push_back(install::kLockFileName);
  try {
    const auto record = install::backup::LoadRecord(os, install::BackupFolderFor(target_folder),
                                                    install::PayloadRegistryNames(os));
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

// Rethrows the stored exception to sort it by type. It needs a real exception: the callers pass
// the current one from inside a catch block.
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
  // The lookup is evaluated only when no folder was given, so a given folder does not depend on
  // the layout resource.
  return options.folder ? *options.folder : install::LookUpGameFolder(os, LayoutFolderText(os));
}

// The folder a lone argument presets in the window: an existing folder named by its full
// path, as Windows passes a folder dropped on the program's icon.
std::optional<std::string> DroppedFolder(platform::OsServices& os,
                                         const command_line::Options& options) {
  if (options.other_arguments.size() != 1) return std::nullopt;
  const std::string& argument = options.other_arguments.front();
  if (!command_line::IsFullPath(argument)) return std::nullopt;
  if (!platform::IsFolder(os, argument)) return std::nullopt;
  return argument;
}

// Having an exit code is what tells the caller to end instead of opening the window; the window
// presets stay empty.
Outcome Exit(int code) {
  Outcome outcome;
  outcome.exit_code = code;
  return outcome;
}

}  // namespace

std::optional<std::string> InstallLog::Open(const std::string& path) {
  platform::CreateFileResult created = os_.CreateOrReplaceFile(path);
  if (!created.file) return created.error_text;
  file_ = std::move(created.file);
  path_ = path;
  return std::nullopt;
}

void InstallLog::TakeBack() {
  if (path_.empty() || file_) return;
  std::string theirs;
  if (std::unique_ptr<platform::File> file = os_.OpenFileForReading(path_)) {
    char piece[4096];
    while (const size_t got = file->Read(piece, sizeof piece)) theirs.append(piece, got);
  }
  // The other program began the file anew, and its lines follow the ones written here
  // before; one that did not open it (it never started, or refused its command line) left
  // the file as it was here.
  const std::string text = theirs.starts_with(written_) ? theirs : written_ + theirs;
  platform::CreateFileResult created = os_.CreateOrReplaceFile(path_);
  if (!created.file) return;  // the log ends here; the installations go on without it
  file_ = std::move(created.file);
  file_->Write(text.data(), text.size());
  written_ = text;
}

void InstallLog::Line(const std::string& text) {
  if (!file_) return;
  const platform::CivilTime now = os_.CurrentLocalTime();
  std::string line;
  AppendFields(line, {{now.year, 4, '-'},
                      {now.month, 2, '-'},
                      {now.day, 2, ' '},
                      {now.hour, 2, ':'},
                      {now.minute, 2, ':'},
                      {now.second, 2, ' '}});
  line += ' ';
  line += text;
  line += "\r\n";
  file_->Write(line.data(), line.size());
  written_ += line;
}

std::string TemporaryLogPath(platform::OsServices& os) {
  std::string folder;
  for (const char* name : {"TEMP", "TMP"}) {
    const std::optional<std::string> value = os.GetEnvironmentVariable(name);
    if (value && !value->empty()) {
      folder = *value;
      break;
    }
  }
  if (folder.empty()) return "";
  std::string name = install::CurrentIdentity(install::ProductText::kName);
  for (char& c : name) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  }
  const platform::CivilTime today = os.CurrentLocalTime();
  std::string stem = base::WithSeparator(folder) + name + " Log ";
  AppendFields(stem, {{today.year, 4, '-'}, {today.month, 2, '-'}, {today.day, 2, ' '}});
  stem += '#';
  std::string path;
  for (int number = 1; number < 1000; ++number) {
    path = stem;
    AppendFields(path, {{number, 3, '\0'}});
    path += ".txt";
    if (!os.FileExists(path)) break;
  }
  return path;
}

void LoggedInstallation(InstallLog& log, platform::OsServices& os, const Installation& run) {
  const std::string target = base::WithSeparator(run.folder_text);
  log.Line("Payload: " + run.payload);
  log.Line("Target folder: " + target);
  try {
    // Refused before anything is written; an unattended run never asks for elevation.
    if (run.unattended && install::LacksRightsFor(os, run.folder_text) && !os.IsElevated()) {
      throw Exception(messages::Format(messages::kFolderNeedsRights, {run.folder_text}));
    }
    std::optional<install::PayloadIndex> own;
    const install::PayloadIndex& index =
        run.indexed ? *run.indexed : own.emplace(install::IndexPayload(os, run.payload));
    // The window's folder is known only now; the command line's was checked before the log
    // was opened.
    if (!run.unattended && log.IsOpen() && LogCollides(os, log.Path(), target, index.members)) {
      throw Exception(messages::Format(messages::kLogInTheWay, {log.Path()}));
    }
    const auto sink = [&log](const std::string& s) { log.Line(s); };
    LoggingServices logged(os, sink);
    install::Observer observer = run.observer;
    observer.log = sink;
    install::RozbalZipAInstaluj(logged, run.folder_text, index, observer);
  } catch (...) {
    log.Line("Error: " + MessageOf(std::current_exception()));
    throw;
  }
  log.Line("Installed.");
}

Outcome Start(const command_line::ParseResult& parsed, platform::OsServices& os, Frontend& frontend,
              const std::function<void()>& restored) {
  const command_line::Options& options = parsed.options;
  const bool no_boxes = options.very_silent || options.suppress_boxes;
  const auto usage_error = [&](const std::string& message) {
    frontend.ReportFailure(message, true, no_boxes);
    return Exit(command_line::kExitUsage);
  };
  if (parsed.error.empty() && options.action == Action::kHelp) {
    frontend.ShowUsage(command_line::Usage());
    return Exit(command_line::kExitDone);
  }
  // The folder comes first: the log must not land on anything the run acts on. The window
  // looks the folder up itself, and shows a failure of that in its own way.
  const bool window = options.action == Action::kWindow;
  std::optional<std::string> preset = options.folder;
  if (!preset && window) preset = DroppedFolder(os, options);
  std::optional<std::string> folder_text = preset;
  std::exception_ptr lookup_error;
  if (!folder_text) {
    try {
      folder_text = FolderText(os, options);
    } catch (...) {
      lookup_error = std::current_exception();
    }
  }
  auto log = std::make_shared<InstallLog>(os);
  std::optional<std::string> log_path = options.log_file;
  if (options.log_in_temp) {
    log_path = TemporaryLogPath(os);
    if (log_path->empty()) {
      return usage_error(
          "A bare /LOG writes into the temporary folder, but neither TEMP nor TMP "
          "names one. Give the log's file: /LOG=\"file\".");
    }
    frontend.Note("Log: " + *log_path);
  }
  // An installation reads its payload once, here, for the log's check and for itself.
  std::optional<install::PayloadIndex> index;
  if (options.action == Action::kInstall && parsed.error.empty()) {
    try {
      index.emplace(install::IndexPayload(os, options.payload.value_or("1080")));
    } catch (const Exception&) {
      // The installation reports it, into the log.
    }
  }
  if (log_path) {
    if (folder_text && LogCollides(os, *log_path, base::WithSeparator(*folder_text),
                                   index ? index->members : install::EveryPayloadsMembers(os))) {
      return usage_error(messages::Format(messages::kLogInTheWay, {*log_path}));
    }
    if (const auto reason = log->Open(*log_path)) {
      return usage_error(
          messages::Format(messages::kUnableToCreateFileWithReason, {*log_path, *reason}));
    }
  }
  if (!parsed.error.empty()) {
    log->Line("Command-line error: " + parsed.error);
    return usage_error(parsed.error);
  }
  for (const std::string& ignored : options.ignored) {
    log->Line("Ignored: " + ignored);
  }
  if (window) {
    Outcome outcome;
    outcome.window.folder = preset;
    if (options.payload) outcome.window.item_index = *options.payload == "4K" ? 1 : 0;
    if (log_path) outcome.window.log = std::move(log);
    return outcome;
  }

  try {
    if (lookup_error) std::rethrow_exception(lookup_error);
    if (options.action == Action::kInstall) {
      LoggedInstallation(*log, os,
                         {.folder_text = *folder_text,
                          .payload = options.payload.value_or("1080"),
                          .indexed = index ? &*index : nullptr,
                          .unattended = true});
      return Exit(command_line::kExitDone);
    }

    const std::string target = base::WithSeparator(*folder_text);
    log->Line("Restore in: " + target);
    // A missing folder holds no backup, and is not made for the lock.
    const install::GameFolderLock lock(os, target, install::GameFolderLock::Missing::kAbsent);
    if (!lock.folder_exists() || !install::backup::RestoreOriginals(
                                     os, target, [&](const std::string& s) { log->Line(s); })) {
      const std::string message =
          messages::Format(messages::kNoBackup, {install::BackupFolderFor(target)});
      log->Line("Error: " + message);
      frontend.ReportFailure(message, false, no_boxes);
      return Exit(command_line::kExitNoBackup);
    }
    log->Line("Restored.");
    if (restored) restored();
    return Exit(command_line::kExitDone);
  } catch (...) {
    const std::string message = MessageOf(std::current_exception());
    log->Line("Error: " + message);
    frontend.ReportFailure(message, false, no_boxes);
    return Exit(command_line::kExitFailed);
  }
}

std::optional<std::string> RestoreTarget(const command_line::ParseResult& parsed,
                                         platform::OsServices& os) {
  if (!parsed.error.empty() || parsed.options.action != Action::kRestore) return std::nullopt;
  try {
    return base::WithSeparator(FolderText(os, parsed.options));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace unattended
