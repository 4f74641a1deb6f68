// The entry point the command-line tools share: main on Linux, wmain on Windows (which hands
// the command line over as UTF-16). Each tool defines ToolMain; tool_main.cpp calls it with
// the arguments after the program's name, as UTF-8, and returns its exit code.
#pragma once

#include <string>
#include <vector>

int ToolMain(const std::vector<std::string>& args);
