#include "app/elevation.h"

#include "app/command_line.h"

namespace elevation {
namespace {

// A path that a switch's quoted value carries unchanged, and that names the same file for
// a program started in another folder.
bool Travels(const std::string& path) {
  return path.find('"') == std::string::npos && command_line::IsFullPath(path);
}

}  // namespace

std::optional<std::string> RestartArguments(const std::string& folder_text,
                                            const std::string& payload_name,
                                            const std::string& log_path) {
  // What the restarted program's /DIR= makes of the folder is what is checked and sent.
  const std::string folder = command_line::GameFolderValue(folder_text);
  if (!Travels(folder) || (!log_path.empty() && !Travels(log_path))) return std::nullopt;
  std::string arguments = "/SILENT /DIR=\"" + folder + "\" /RES=" + payload_name;
  if (!log_path.empty()) arguments += " /LOG=\"" + log_path + "\"";
  return arguments;
}

}  // namespace elevation
