// Checking a mod author's payload before it goes into an installer: a folder (packed at
// build time) or a ZIP archive (linked in as it is) must hold the three files that the
// installer acts on after unpacking, at its root.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mkpayload {

// The installer moves "fmisc.viv" into "preload", imports "NHL 09.reg" and starts
// "BHimport26.bat", all at the game folder's root.
inline constexpr std::array<std::string_view, 3> kRequiredRootFiles = {"fmisc.viv", "NHL 09.reg",
                                                                       "BHimport26.bat"};

// The names (UTF-8) of the files that unpacking the payload leaves directly in the game
// folder. A folder: its regular files (symbolic links followed), not those in subfolders.
// An archive: read with the installer's own ZIP reader; its members without a folder part
// that the installer writes as files (a folder member is told apart as the installer does).
// Throws std::runtime_error with a message for the user when the path does not exist or is
// neither a folder nor an archive that the reader accepts.
std::vector<std::string> RootFileNames(const std::filesystem::path& payload);

// The entries of kRequiredRootFiles that `names` lacks. Names are compared as Windows
// compares file names: letters without regard to case.
std::vector<std::string> MissingRequiredFiles(const std::vector<std::string>& names);

// Checks one payload; throws std::runtime_error naming the path and what it lacks.
void CheckPayload(const std::filesystem::path& payload);

}  // namespace mkpayload
