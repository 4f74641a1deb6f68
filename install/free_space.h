// Whether the game folder's volume has the room for an installation, asked before anything
// is written. Everything an installation writes lies there: the members, the backup with its
// kept copies and the restorer (nothing goes to the temporary folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_services.h"

namespace install {

// Raises "There is not enough free space for the installation in "<folder>": it needs <n>
// MB, and <m> MB are free." when the volume of `folder` lacks the room for `bytes`, and for
// the files `copied` where the volume makes no hard links (second names and kept copies are
// copies there; the files are sized only then), with a megabyte to spare for the record, the
// note and folders. A volume the system cannot describe is passed over (its writes report
// what goes wrong there).
void CheckFreeSpace(platform::OsServices& os, const std::string& folder, uint64_t bytes,
                    const std::vector<std::string>& copied);

}  // namespace install
