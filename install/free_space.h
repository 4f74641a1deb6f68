// Whether the volumes an installation writes to have the room for it, asked before anything
// is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_services.h"

namespace install {

// What a run will write on the volume of `folder`: `bytes` in any case, and `copy_bytes`
// more where the volume makes no hard links (second names and kept copies are copies there).
struct SpaceNeed {
  std::string folder;
  uint64_t bytes = 0;
  uint64_t copy_bytes = 0;
};

// Raises "There is not enough free space for the installation in "<folder>": it needs <n>
// MB, and <m> MB are free." for the first folder whose volume lacks the room for what is to
// be written there; needs of folders on one volume add up. A volume the system cannot
// describe is passed over (its writes report what goes wrong there).
void CheckFreeSpace(platform::OsServices& os, const std::vector<SpaceNeed>& needs);

// The size of the file at `path`; 0 when it cannot be read.
uint64_t FileSizeOf(platform::OsServices& os, const std::string& path);

}  // namespace install
