// A sandbox folder that stands for a Windows machine's C: drive, with the POSIX services
// over it, set up as the installation tests need the machine: TEMP set, and a running
// program for an installation to copy into the backup as the restorer. Native tests only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/os_services_posix.h"

namespace test_support {

class PosixSandbox {
 public:
  // `prefix` names the sandbox folder in the system's temporary folder.
  explicit PosixSandbox(const std::string& prefix)
      : root(MakeFolder(prefix)), posix(root.string(), "C") {
    std::filesystem::create_directories(root / "C" / "Temp");
    posix.SetEnvironmentVariable("TEMP", "C:\\Temp");
    std::filesystem::create_directories(root / "C" / "Program");
    std::ofstream(root / "C" / "Program" / "Instalace.exe") << "the installer";
    posix.SetRunningProgram("C:\\Program\\Instalace.exe");
  }

  // Removes the sandbox, also what a test made read-only in it.
  ~PosixSandbox() {
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    }
    fs::remove_all(root, error);
  }

  PosixSandbox(const PosixSandbox&) = delete;
  PosixSandbox& operator=(const PosixSandbox&) = delete;

  // Where a Windows path of the sandbox lies on the host.
  std::filesystem::path Host(const std::string& windows_path) {
    return posix.HostPath(windows_path);
  }

  const std::filesystem::path root;
  platform::PosixOsServices posix;

 private:
  static std::filesystem::path MakeFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }
};

}  // namespace test_support
