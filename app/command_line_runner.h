// The command line of the Windows program: the arguments Windows passed, the console it was
// started from, the boxes.
#pragma once

#include "app/unattended.h"

namespace app {

// Reads the program's command line and runs what it asks for without the window; the
// outcome's exit code ends the program. Without one the window opens, as `window` says (with
// no arguments: exactly as it always does).
unattended::Outcome RunCommandLine();

}  // namespace app
