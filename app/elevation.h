// Starting the installation again with administrator rights, for a game folder that the
// user's rights do not let the window write: the command line that carries the window's
// choices to the restarted program. Portable.
#pragma once

#include <optional>
#include <string>

namespace elevation {

// The arguments with which the restarted program carries out the same installation: the
// folder text and the payload name ("1080" or "4K") as /DIR= and /RES=, a failure shown in
// the error box (/SILENT), and the window's log, when it has one (`log_path` not empty), as
// /LOG=. Each value travels as it stands (the program's command line takes backslashes
// literally, also before the closing quote). nullopt when one cannot travel: a double quote,
// or a folder or log that is not a full path (the current drive's root, a relative path),
// which a program started elsewhere might not share.
std::optional<std::string> RestartArguments(const std::string& folder_text,
                                            const std::string& payload_name,
                                            const std::string& log_path = {});

}  // namespace elevation
