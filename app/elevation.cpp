#include "app/elevation.h"

#include "app/command_line.h"

namespace elevation {

std::optional<std::string> RestartArguments(const std::string& folder_text,
                                            const std::string& payload_name) {
  // The command line takes a switch's value as it stands between the quotes, backslashes
  // and all; a text the restarted program would refuse (a quote, a folder that is not a
  // full path) does not travel.
  if (folder_text.find('"') != std::string::npos) return std::nullopt;
  std::string arguments = "/SILENT /DIR=\"" + folder_text + "\" /RES=" + payload_name;
  if (!command_line::Parse(arguments).error.empty()) return std::nullopt;
  return arguments;
}

}  // namespace elevation
