// Unattended use from the Windows program: the command line, the console it was started
// from, the boxes.
#pragma once

#include <optional>

namespace app {

// Runs what the command line asks for when it has arguments and returns the exit code;
// nullopt when there are none (the program opens its window).
std::optional<int> RunCommandLineIfAny();

}  // namespace app
