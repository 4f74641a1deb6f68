// libFuzzer target for the archive reader: each input is written as an archive into a
// scratch sandbox and extracted there with ExtractArchive. Whatever the input, the run
// may fail only with the reader's own error, and every file it leaves must lie in the
// target folder: anything found elsewhere in the jail aborts the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/errors.h"
#include "install/payload.h"
#include "platform/os_services_posix.h"

namespace fs = std::filesystem;

namespace {

// jail/a/b/sandbox is the sandbox root; C:\ is sandbox/C. A name that climbed out of the
// target folder by a few levels would land in the jail, beside the sandbox.
struct Jail {
  fs::path jail, sandbox, drive, target;
};

const Jail& TheJail() {
  static const Jail jail = [] {
    Jail j;
    j.jail = fs::temp_directory_path() / ("zip-fuzz-" + std::to_string(::getpid()));
    j.sandbox = j.jail / "a" / "b" / "sandbox";
    j.drive = j.sandbox / "C";
    j.target = j.drive / "game" / "out";
    std::atexit([] { fs::remove_all(TheJail().jail); });
    return j;
  }();
  return jail;
}

bool IsWithin(const fs::path& path, const fs::path& folder) {
  auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// Every entry of the jail must be the chain of folders down to the target folder, the
// archive, or something inside the target folder.
void CheckNothingEscaped(const Jail& j) {
  const fs::path archive = j.drive / "archive.zip";
  for (auto it = fs::recursive_directory_iterator(j.jail); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path path = it->path();
    if (path == archive || IsWithin(path, j.target) || IsWithin(j.target, path)) continue;
    std::fprintf(stderr, "written outside the target folder: %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Jail& j = TheJail();
  fs::remove_all(j.jail);
  fs::create_directories(j.drive);
  {
    std::ofstream archive(j.drive / "archive.zip", std::ios::binary);
    archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  platform::PosixOsServices os(j.sandbox.string(), "C");
  try {
    install::ExtractArchive(os, "C:\\archive.zip", "C:\\game\\out");
  } catch (const Exception&) {
    // The reader's own errors are expected for most inputs; anything else escapes and
    // libFuzzer reports it.
  }
  CheckNothingEscaped(j);
  return 0;
}
