// Whether the user's rights allow an installation into a game folder, asked before anything
// is written (a game under "Program Files" needs administrator rights).
#pragma once

#include <string>

#include "platform/os_services.h"

namespace install {

// True when an installation into the folder named by `folder_text` would be refused for lack
// of rights. The deepest folder of its target that exists is asked: for a new file when it is
// the target itself, else for a new folder (the installation creates the missing ones, and
// Windows lets users make folders where they may not make files, as in the root of a drive).
// Nothing is left behind. Any other refusal (a missing drive, a name Windows rejects, a file
// in the folder's place) is not about rights: false, and the installation reports it as usual.
bool LacksRightsFor(platform::OsServices& os, const std::string& folder_text);

}  // namespace install
