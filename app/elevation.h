// Starting the installation again with administrator rights, for a game folder that the
// user's rights do not let the window write: the command line that carries the window's
// choices to the restarted program. Portable.
#pragma once

#include <optional>
#include <string>

namespace elevation {

// The arguments with which the restarted program carries out the same installation: the
// folder text and the payload name ("1080" or "4K") as /DIR= and /RES=, a failure shown in
// the error box (/SILENT). Backslashes that end the folder text are left out: the target
// folder is the same without them (one separator is appended either way), and a backslash
// before the closing quote would read as an escaped quote by Windows' own argument rules.
// nullopt when the folder text cannot travel as a quoted value (it holds a double quote) or
// is nothing but backslashes (the root of the current drive, which the restarted program,
// started elsewhere, might not share).
std::optional<std::string> RestartArguments(const std::string& folder_text,
                                            const std::string& payload_name);

}  // namespace elevation
