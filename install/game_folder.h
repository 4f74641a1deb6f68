// Finding the game's folder from its "App Paths" registration.
#pragma once

#include <string>

#include "platform/os_services.h"

namespace install {

// The folder field's text after the lookup, given its text before (the layout's default).
// Raises Exception with the wrong-type or unreadable-value message; the caller then keeps
// the field's text as it was.
std::string LookUpGameFolder(platform::OsServices& os, const std::string& current_text);

}  // namespace install
