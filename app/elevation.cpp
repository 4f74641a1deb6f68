#include "app/elevation.h"

namespace elevation {

std::optional<std::string> RestartArguments(const std::string& folder_text,
                                            const std::string& payload_name) {
  const size_t length = folder_text.find_last_not_of('\\') + 1;  // npos + 1 == 0: nothing left
  if (length == 0 || folder_text.find('"') != std::string::npos) return std::nullopt;
  std::string arguments = "/SILENT /DIR=\"";
  arguments.append(folder_text, 0, length).append("\" /RES=").append(payload_name);
  return arguments;
}

}  // namespace elevation
