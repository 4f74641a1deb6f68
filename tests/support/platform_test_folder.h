// Removing a test's folder tree, including read-only files and paths beyond MAX_PATH.
#pragma once

#include <string>

namespace platform_test {

// Removes the folder and everything below it; returns whether it is gone. On Windows
// `folder` is a Windows path (UTF-8), elsewhere a host path.
bool RemoveTree(const std::string& folder);

}  // namespace platform_test
