// The builder's system side on Linux: the output written with POSIX calls, messages on the
// console. The native builder carries no installer (it is given one with --installer).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/builder/builder.h"

namespace builder {

void WriteWhole(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string partial = path + "." + std::to_string(::getpid()) + ".part";
  const auto fail = [&](const std::string& file, int error) {
    ::unlink(partial.c_str());
    throw Failure(kExitWriteFailed, "cannot write " + file + ": " + std::strerror(error));
  };
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) fail(partial, errno);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : ENOSPC;
      ::close(fd);
      fail(path, error);
    }
    done += static_cast<size_t>(wrote);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail(path, errno);
  if (::rename(partial.c_str(), path.c_str()) != 0) fail(path, errno);
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // the new name, too
    ::close(dir);
  }
}

bool SameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

void ShowOutcome(const std::string& text, bool failed) {
  std::fprintf(failed ? stderr : stdout, "%s\n", text.c_str());
}

}  // namespace builder
