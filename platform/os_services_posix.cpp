#include "platform/os_services_posix.h"

#include "base/ascii.h"
#include "base/path_chars.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

namespace platform {
namespace {

// A file counts as read-only when none of these bits is set: mode 0444 does, 0464 does not, since
// its group may write.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// How many files FlushFiles flushes at a time.
constexpr size_t kFlushThreads = 16;

bool HasDrive(std::string_view path) {
  return base::HasDrivePrefix(path);
}

// The system's words for an error. A full disk gets Windows' own words for it, as the
// installer's users read them there.
std::string ErrorText(int error) {
  if (error == ENOSPC) return "There is not enough space on the disk.";
  return std::strerror(error);
}

// A Windows error code for an errno value of a failed create.
long WindowsError(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

// Holds the flock on the open file; the name goes before the lock, so that whoever takes the
// lock next holds the file that bears the name.
class PosixLock : public HeldLock {
 public:
  PosixLock(int fd, std::string host_path) : fd_(fd), host_path_(std::move(host_path)) {}
  ~PosixLock() override {
    ::unlink(host_path_.c_str());
    ::close(fd_);
  }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

 private:
  int fd_;
  std::string host_path_;
};

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // Makes one read, repeated only when a signal interrupts it, so fewer bytes than asked for may
  // arrive. The end of the file and an error both give 0.
  size_t Read(void* buffer, size_t size) override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<size_t>(n);
  }

  size_t Write(const void* buffer, size_t size) override {
    const auto* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<size_t>(n);
    }
    end_ += done;
    return done;
  }

  bool Seek(uint64_t offset) override {
    // lseek takes a signed offset, so a value above INT64_MAX would turn negative in the cast; it
    // is turned down first. An offset past the end of the file is accepted.
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }

  uint64_t Size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  bool Flush() override {
    if (::fsync(fd_) == 0) return true;
    error_ = errno;
    return false;
  }

  std::string ErrorText() override { return error_ ? platform::ErrorText(error_) : std::string(); }

  // Only the part written since the last call: asked for the whole file, the system walks
  // all of it again and waits for pages already on their way.
  bool WriteOut() override {
    const off_t from = written_out_;
    written_out_ = end_;
    if (::sync_file_range(fd_, from, end_ - from, SYNC_FILE_RANGE_WRITE) == 0) return true;
    // Where the file system cannot start it, the flush does all of it later.
    if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) return true;
    error_ = errno;
    return false;
  }

  std::unique_ptr<File> FlushHandle() override {
    const int other = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (other < 0) return nullptr;
    return std::make_unique<PosixFile>(other);
  }

 private:
  int fd_;
  off_t end_ = 0;          // how far writes reached (files are written from the start on)
  off_t written_out_ = 0;  // where the next WriteOut starts
  int error_ = 0;
};

// Reads and writes the values of its key live in the owner's tables, like a Windows key
// handle.
class PosixRegistryKey : public RegistryKey {
 public:
  // The key's values in the owner's tables, or null when the key has been deleted.
  using Values = std::function<PosixOsServices::RegistryValues*()>;
  // A function rather than a pointer, because deleting the key erases its map entry and would
  // leave a pointer dangling.
  explicit PosixRegistryKey(Values values) : values_(std::move(values)) {}

  long QueryValue(const std::string& name, uint32_t& type, uint32_t& size) override {
    const auto* value = Find(name);
    // Find gives null for a missing value and for a deleted key alike, so reading answers the same
    // for both; SetValue and DeleteValue report a deleted key with a code of its own.
    if (!value) return kErrorFileNotFound;
    type = value->type;
    size = static_cast<uint32_t>(value->data.size());
    return kErrorSuccess;
  }

  long ReadValue(const std::string& name, void* buffer, uint32_t& size) override {
    const auto* value = Find(name);
    if (!value) return kErrorFileNotFound;
    const std::vector<uint8_t>& data = value->data;
    // A buffer that is too small stays untouched and `size` tells what is needed: 4 offered for 10
    // bytes comes back as 10, and the caller can try again.
    if (size < data.size()) {
      size = static_cast<uint32_t>(data.size());
      return kErrorMoreData;
    }
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    size = static_cast<uint32_t>(data.size());
    return kErrorSuccess;
  }

  long SetValue(const std::string& name, uint32_t type, std::span<const uint8_t> data) override {
    auto* values = values_();
    if (!values) return kErrorKeyDeleted;
    (*values)[base::AsciiLower(name)] = {type, std::vector<uint8_t>(data.begin(), data.end())};
    return kErrorSuccess;
  }

  long DeleteValue(const std::string& name) override {
    auto* values = values_();
    if (!values) return kErrorKeyDeleted;
    return values->erase(base::AsciiLower(name)) ? kErrorSuccess : kErrorFileNotFound;
  }

 private:
  static constexpr long kErrorKeyDeleted = 1018;  // ERROR_KEY_DELETED

  const PosixOsServices::RegistryValue* Find(const std::string& name) {
    auto* values = values_();
    if (!values) return nullptr;
    const auto found = values->find(base::AsciiLower(name));
    return found == values->end() ? nullptr : &found->second;
  }

  Values values_;
};

// Copies `from` to a new file `to` (never replacing one), keeping its mode and times, then
// removes `from`: a move across file systems.
bool CopyThenDelete(const std::string& from, const std::string& to) {
  struct stat st {};
  // stat follows links, so a link to a regular file is copied as that file's contents. Folders and
  // devices are refused.
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_EXCL fails when anything stands at `to`, even a dangling link; that is what keeps an
  // existing target from being replaced. The mask 07777 drops the file type from the mode.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // From here on these objects close both descriptors on every return; the raw number `out` stays
  // usable for futimens below.
  PosixFile source(in), target(out);
  char buffer[16384];
  bool ok = true;
  for (size_t n; (n = source.Read(buffer, sizeof buffer)) > 0;) {
    if (target.Write(buffer, n) != n) {
      ok = false;
      break;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The times are set after the last write, because each write renews the modification time.
  if (ok) ok = ::futimens(out, times) == 0;
  if (!ok) {
    ::unlink(to.c_str());
    return false;
  }
  // The source goes last. If it cannot be removed, the result is false and both files remain.
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

// Trailing slashes are trimmed because HostPath adds its own: "/box//" becomes "/box". An empty
// root stays empty, which switches the mapping off. The drive is upper-cased to match the drive
// folders that HostPath names.
PosixOsServices::PosixOsServices(std::string sandbox_root, std::string current_drive)
    : sandbox_root_(std::move(sandbox_root)), current_drive_(base::AsciiUpper(current_drive)) {
  while (sandbox_root_.size() > 1 && sandbox_root_.back() == '/') sandbox_root_.pop_back();
}

// --- Tables -------------------------------------------------------------------------------

void PosixOsServices::AddRegistryKey(RegistryRoot root, const std::string& path) {
  // Indexing alone makes the entry, with no values; a key that is already there keeps its values.
  registry_[{root, base::AsciiLower(path)}];
}

void PosixOsServices::SetRegistryValue(RegistryRoot root, const std::string& path,
                                       const std::string& name, uint32_t type,
                                       std::vector<uint8_t> data) {
  // "Version" and "VERSION" are the same value here, and the later call replaces both type and
  // data.
  registry_[{root, base::AsciiLower(path)}][base::AsciiLower(name)] = {type, std::move(data)};
}

void PosixOsServices::AddResource(const std::string& name, int type, std::vector<uint8_t> bytes) {
  resources_[{base::AsciiUpper(name), type}] = std::move(bytes);
}

void PosixOsServices::SetEnvironmentVariable(const std::string& name,
                                             std::optional<std::string> value) {
  if (value) {
    environment_[base::AsciiUpper(name)] = std::move(*value);
  } else {
    environment_.erase(base::AsciiUpper(name));
  }
}

void PosixOsServices::SetWindowsFolder(std::string folder) {
  windows_folder_ = std::move(folder);
}

void PosixOsServices::SetRunningProgram(std::string path) {
  running_program_ = std::move(path);
}

const std::vector<ShellLaunch>& PosixOsServices::launches() const {
  return launches_;
}
const std::vector<uint32_t>& PosixOsServices::sleeps() const {
  return sleeps_;
}

namespace {

// Takes a path that HostPath has already mapped. It follows links, so a link to a folder counts as
// a folder.
bool IsHostFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// With root "/box" and current drive "C", "d:\a\B" gives "/box/D/a/B", "\a" gives "/box/C/a" and
// "a\b" gives "a/b". Only the drive letter changes case; the host file system sees the other names
// as written.
std::string PosixOsServices::HostPath(const std::string& path) const {
  std::string unix_path = path;
  std::replace(unix_path.begin(), unix_path.end(), '\\', '/');
  if (sandbox_root_.empty()) return unix_path;
  if (HasDrive(path)) {
    std::string rest = unix_path.substr(2);
    // "C:x" has no separator after the colon; one is put in, so that it lands in <root>/C/x and
    // not in <root>/Cx. A bare "C:" stays the drive folder itself.
    if (!rest.empty() && rest.front() != '/') rest.insert(rest.begin(), '/');
    return sandbox_root_ + "/" + base::AsciiUpper(path[0]) + rest;
  }
  if (!unix_path.empty() && unix_path.front() == '/') {
    return sandbox_root_ + "/" + current_drive_ + unix_path;
  }
  return unix_path;  // relative: to the process's working folder
}

// --- Registry, resources, environment -----------------------------------------------------

bool PosixOsServices::KeyExists(RegistryRoot root, const std::string& wanted) const {
  // A key exists when it was added, or when a key below it was (its parents exist too).
  if (wanted.empty()) return true;
  for (const auto& [id, values] : registry_) {
    if (id.first != root) continue;
    const std::string& key = id.second;
    // The backslash test keeps neighbours apart: for "software\app", the key "software\app\x"
    // counts as below it and "software\apple" does not.
    if (key == wanted ||
        (key.size() > wanted.size() && key.compare(0, wanted.size(), wanted) == 0 &&
         key[wanted.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

// The access rights play no part here: a key opened for reading can be written as well.
OpenKeyResult PosixOsServices::OpenRegistryKey(RegistryRoot root, const std::string& path,
                                               uint32_t /*access*/) {
  const std::string wanted = base::AsciiLower(path);
  if (!KeyExists(root, wanted)) return {nullptr, kErrorFileNotFound};
  auto id = std::make_pair(root, wanted);
  auto values = [this, id]() -> RegistryValues* {
    // Checked before indexing, because registry_[id] would bring a deleted key back.
    if (!KeyExists(id.first, id.second)) return nullptr;
    // A key that existed only through its subkeys gets an entry here, so values can be set on it.
    // Map entries do not move, so the pointer holds until the key is erased.
    return &registry_[id];
  };
  return {std::make_unique<PosixRegistryKey>(std::move(values)), kErrorSuccess};
}

OpenKeyResult PosixOsServices::CreateRegistryKey(RegistryRoot root, const std::string& path) {
  // As on Windows, every key above the new one exists on its own afterwards.
  for (size_t slash = path.find('\\'); slash != std::string::npos;
       slash = path.find('\\', slash + 1)) {
    // "a\b\c" adds "a" and "a\b" before the key itself. KeyExists would find them through the
    // child anyway, but without entries of their own they would vanish when the child is deleted.
    AddRegistryKey(root, path.substr(0, slash));
  }
  AddRegistryKey(root, path);
  return OpenRegistryKey(root, path, kKeyRead | kKeyWrite);
}

long PosixOsServices::DeleteRegistryKeyTree(RegistryRoot root, const std::string& path) {
  const std::string wanted = base::AsciiLower(path);
  // The empty path means the root itself, which KeyExists reports as present, so it has to be
  // turned away separately.
  if (wanted.empty() || !KeyExists(root, wanted)) return kErrorFileNotFound;
  // Erases the key and all below it, by the same test as KeyExists. Handles still open on these
  // keys find nothing until the key is created again.
  std::erase_if(registry_, [&](const auto& entry) {
    const std::string& key = entry.first.second;
    return entry.first.first == root &&
           (key == wanted ||
            (key.size() > wanted.size() && key.compare(0, wanted.size(), wanted) == 0 &&
             key[wanted.size()] == '\\'));
  });
  return kErrorSuccess;
}

long PosixOsServices::DeleteRegistryKeyIfEmpty(RegistryRoot root, const std::string& path) {
  const std::string wanted = base::AsciiLower(path);
  if (wanted.empty() || !KeyExists(root, wanted)) return kErrorFileNotFound;
  for (const auto& [id, values] : registry_) {
    if (id.first != root) continue;
    const std::string& key = id.second;
    if (key == wanted && !values.empty()) return kErrorDirNotEmpty;
    if (key.size() > wanted.size() && key.compare(0, wanted.size(), wanted) == 0 &&
        key[wanted.size()] == '\\') {
      return kErrorDirNotEmpty;
    }
  }
  // The entry is certain to be there: the key exists and no subkey was met, so it was added
  // itself.
  registry_.erase({root, wanted});
  return kErrorSuccess;
}

std::optional<std::span<const uint8_t>> PosixOsServices::FindResource(const std::string& name,
                                                                      int type) {
  const auto found = resources_.find({base::AsciiUpper(name), type});
  if (found == resources_.end()) return std::nullopt;
  // A view of the stored bytes, not a copy; it holds until AddResource sets the same name and type
  // again.
  return std::span<const uint8_t>(found->second);
}

std::optional<std::string> PosixOsServices::GetEnvironmentVariable(const std::string& name) {
  const auto found = environment_.find(base::AsciiUpper(name));
  // A variable set to empty text counts as unset, as in the Win32 services.
  if (found == environment_.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::string PosixOsServices::WindowsFolder() {
  return windows_folder_;
}

// --- Files and folders --------------------------------------------------------------------

CreateFileResult PosixOsServices::CreateOrReplaceFile(const std::string& path) {
  const std::string host = HostPath(path);
  // Windows refuses to replace a read-only file; root would bypass the mode bits here.
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0) {
    return {nullptr, ErrorText(EACCES)};
  }
  // O_TRUNC empties an existing file at once, so its old content is gone even if later writes
  // fail. O_RDWR lets the caller read back what it wrote.
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, ErrorText(errno)};
  return {std::make_unique<PosixFile>(fd), {}};
}

std::unique_ptr<File> PosixOsServices::OpenFileForReading(const std::string& path) {
  const int fd = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Owns the descriptor before the folder check, so that returning null there closes it. The check
  // is needed because a folder can be opened with O_RDONLY.
  auto file = std::make_unique<PosixFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;  // as Windows: no folders
  return file;
}

bool PosixOsServices::CreateFolderWithParents(const std::string& path) {
  const std::string host = HostPath(path);
  if (!sandbox_root_.empty()) {
    std::string drive;
    if (HasDrive(path)) {
      drive = std::string(1, base::AsciiUpper(path[0]));
    } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
      drive = current_drive_;
    }
    std::error_code error;
    // Without this test the loop below would create the drive folder too. A relative path leaves
    // `drive` empty and skips it.
    if (!drive.empty() && !std::filesystem::is_directory(sandbox_root_ + "/" + drive, error)) {
      return false;  // a missing drive: nothing is created
    }
  }
  // Steps back to the deepest folder that exists, then creates each folder below it (an own
  // loop: std::filesystem::create_directories gives up on deep paths well inside PATH_MAX).
  std::string folder = host;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The length of the leading part still to be tested. For "/box/C/a/b" with only "/box/C" present
  // it goes from 10 to 8 to 6; it reaches 0 for a relative path whose first folder is missing.
  size_t existing = folder.size();
  while (existing > 0 && !IsHostFolder(folder.substr(0, existing))) {
    const size_t slash = folder.rfind('/', existing - 1);
    existing = slash == std::string::npos ? 0 : slash;
  }
  // Goes on from the example: starting at 7, it stops at 8 and 10 and creates "/box/C/a", then
  // "/box/C/a/b". When the whole path exists, the loop does not run.
  for (size_t pos = existing + 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    if (pos > 0 && folder[pos - 1] != '/') ::mkdir(folder.substr(0, pos).c_str(), 0777);
  }
  // The mkdir results are not looked at; this test decides, so a folder that another process made
  // in the meantime counts as success.
  return IsHostFolder(folder);
}

bool PosixOsServices::FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links: a dangling link counts as missing, and a link to a folder is no file.
  return ::stat(HostPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PosixOsServices::DeleteFile(const std::string& path) {
  const std::string host = HostPath(path);
  // Windows does not delete a read-only file.
  struct stat st {};
  // lstat looks at the link itself, since unlink removes the link and not its target. A link can
  // thus be deleted even when it points to a read-only file.
  if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // unlink needs rights on the folder, not on the file, so the mode has to be tested here.
  if (S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0) return false;
  return ::unlink(host.c_str()) == 0;
}

bool PosixOsServices::MoveFile(const std::string& from, const std::string& to) {
  const std::string source = HostPath(from), target = HostPath(to);
  // The flag makes the check and the rename one step: a target that appears at the last moment
  // stays, and the move fails.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EXDEV) return CopyThenDelete(source, target);
  // EINVAL comes from a file system without support for the flag, ENOSYS from a kernel without the
  // call. Any other error, such as an existing target, ends the move.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: link (never replaces), then unlink.
  if (::link(source.c_str(), target.c_str()) == 0) return ::unlink(source.c_str()) == 0;
  // link reports different file systems with EXDEV too, so copying is still tried here.
  return errno == EXDEV && CopyThenDelete(source, target);
}

bool PosixOsServices::CopyFile(const std::string& from, const std::string& to,
                               std::string& error_text) {
  const std::string source = HostPath(from), target = HostPath(to);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error_text = ErrorText(errno ? errno : EISDIR);
    return false;
  }
  // Windows refuses to replace a read-only file; root would bypass the mode bits here.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      (existing.st_mode & kWriteBits) == 0) {
    error_text = ErrorText(EACCES);
    return false;
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error_text = ErrorText(errno);
    return false;
  }
  PosixFile input(in);
  // An existing target is overwritten in place, so other hard links to it show the new content
  // too.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    error_text = ErrorText(errno);
    return false;
  }
  PosixFile output(out);
  char buffer[16384];
  for (size_t n; (n = input.Read(buffer, sizeof buffer)) > 0;) {
    // A failed write leaves the unfinished target behind; the caller removes it, as CopyRestorer
    // does.
    if (output.Write(buffer, n) != n) {
      error_text = ErrorText(errno ? errno : ENOSPC);
      return false;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Both come after the data, because writing would renew the modification time. fchmod sets the
  // exact mode, which the umask may have narrowed when the file was created.
  if (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0) {
    error_text = ErrorText(errno);
    return false;
  }
  return true;
}

// rename swaps the target in one step, so whoever opens it gets the old file or the new one, not a
// mixture. Unlike MoveFile, this does not fall back to copying across file systems.
bool PosixOsServices::RenameReplacing(const std::string& from, const std::string& to,
                                      std::string& error_text) {
  const std::string source = HostPath(from), target = HostPath(to);
  // Windows does not replace a read-only file; root would bypass the mode bits here.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      (existing.st_mode & kWriteBits) == 0) {
    error_text = ErrorText(EACCES);
    return false;
  }
  // The new name reaches the disk with its folder (FlushFile on the folder).
  if (::rename(source.c_str(), target.c_str()) != 0) {
    error_text = ErrorText(errno);
    return false;
  }
  return true;
}

bool PosixOsServices::IsReplaceable(const std::string& path) {
  // Nothing holds files here as Windows programs do; read-only counts as on Windows.
  struct stat st {};
  // Reads the mode bits instead of asking access(), which would let root write to a read-only
  // file.
  return ::stat(HostPath(path).c_str(), &st) == 0 && (st.st_mode & kWriteBits) != 0;
}

bool PosixOsServices::CreateHardLink(const std::string& link, const std::string& target) {
  // link takes the existing file first and the new name second, the reverse of this method's
  // parameters.
  return ::link(HostPath(target).c_str(), HostPath(link).c_str()) == 0;
}

bool PosixOsServices::FlushFile(const std::string& path) {
  // O_RDONLY is enough for fsync, and it also lets a folder be opened, which is how a rename in it
  // reaches the disk.
  const int fd = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

std::optional<size_t> PosixOsServices::FlushFiles(std::span<const std::string> paths) {
  // A flush waits mostly for the disk, and the file system's journal takes the flushes that
  // arrive together into one commit: 16 at a time took a quarter of the time of one by one
  // (5,000 small files on ext4).
  struct Pass {
    PosixOsServices& os;
    std::span<const std::string> paths;
  } pass{*this, paths};
  return RunJobsTogether(
      paths.size(), kFlushThreads,
      [](size_t index, void* context) {
        auto& pass = *static_cast<Pass*>(context);
        return pass.os.PosixOsServices::FlushFile(pass.paths[index]);
      },
      &pass);
}

bool PosixOsServices::RemoveFolder(const std::string& path) {
  return ::rmdir(HostPath(path).c_str()) == 0;
}

bool PosixOsServices::SetLastWriteTime(const std::string& path, const CivilTime& local) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0: March 2024 is year 124, month 2.
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;  // the date's own summer-time rule
  const std::time_t when = std::mktime(&tm);
  // -1 is mktime's error mark but also a real time, the last second before 1970 in UTC, so with a
  // year of 1969 it is taken as a time.
  if (when == static_cast<std::time_t>(-1) && tm.tm_year != 69) return false;
  // The access time is left as it is; the write time gets whole seconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  return ::utimensat(AT_FDCWD, HostPath(path).c_str(), times, 0) == 0;
}

std::optional<CivilTime> PosixOsServices::GetLastWriteTime(const std::string& path) {
  struct stat st {};
  if (::stat(HostPath(path).c_str(), &st) != 0) return std::nullopt;
  std::tm tm{};
  if (!::localtime_r(&st.st_mtim.tv_sec, &tm)) return std::nullopt;
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool PosixOsServices::SetFileAttributes(const std::string& path, uint32_t attributes) {
  const std::string host = HostPath(path);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Only the read-only attribute has a counterpart in the mode; the others are ignored. Setting it
  // turns 0664 into 0444, and clearing it then gives 0644: only the owner's write bit returns. A
  // mode with some write bit is left alone when clearing.
  if (attributes & kAttributeReadOnly) {
    mode &= ~kWriteBits;
  } else if ((mode & kWriteBits) == 0) {
    mode |= S_IWUSR;
  }
  return ::chmod(host.c_str(), mode) == 0;
}

std::optional<uint32_t> PosixOsServices::GetFileAttributes(const std::string& path) {
  struct stat st {};
  if (::stat(HostPath(path).c_str(), &st) != 0) return std::nullopt;
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
  if ((st.st_mode & kWriteBits) == 0) attributes |= kAttributeReadOnly;
  return attributes;
}

long PosixOsServices::ProbeCreate(const std::string& folder, bool subfolder) {
  const std::string path = HostPath(folder) + "/~instalace-probe-" + std::to_string(::getpid());
  int error = 0;
  if (subfolder) {
    if (::mkdir(path.c_str(), 0700) == 0) {
      ::rmdir(path.c_str());
    } else {
      error = errno;
    }
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    } else {
      error = errno;
    }
  }
  return WindowsError(error);
}

LockFileResult PosixOsServices::LockFile(const std::string& path) {
  const std::string host = HostPath(path);
  // A holder unlinks the file before it lets go, so a lock taken on a file that no longer
  // bears the name is let go and taken again on the file that does.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      // A link planted at the name goes itself, never what it names.
      if (error == ELOOP && ::unlink(host.c_str()) == 0) continue;
      return {nullptr, false, WindowsError(error), ErrorText(error)};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return {nullptr, true, 32, ErrorText(error)};  // sharing violation
      return {nullptr, false, WindowsError(error), ErrorText(error)};
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(host.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      LockFileResult taken;
      taken.lock = std::make_unique<PosixLock>(fd, host);
      return taken;
    }
    ::close(fd);
  }
  return {nullptr, true, 32, ErrorText(EWOULDBLOCK)};
}

// --- Programs and time --------------------------------------------------------------------

void PosixOsServices::ShellExecute(const std::string& verb, const std::string& file,
                                   const std::string& parameters, const std::string& folder,
                                   int show) {
  launches_.push_back({verb, file, parameters, folder, show});
}

void PosixOsServices::Sleep(uint32_t milliseconds) {
  sleeps_.push_back(milliseconds);
}

CivilTime PosixOsServices::CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool PosixOsServices::IsElevated() {
  // The effective user decides, so a program that runs as root through its set-user-ID bit counts
  // as elevated.
  return ::geteuid() == 0;
}

// --- The restorer -------------------------------------------------------------------------

bool PosixOsServices::WriteRestorer(const std::string& to, std::string& error_text) {
  if (running_program_.empty()) {
    error_text = "the running program's file is not known";
    return false;
  }
  // The stand-in copies the file it was given.
  return CopyFile(running_program_, to, error_text);
}

uint64_t PosixOsServices::RestorerSize() {
  struct stat st {};
  if (running_program_.empty() || ::stat(HostPath(running_program_).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<VolumeInfo> PosixOsServices::DescribeVolume(const std::string& path) {
  // The deepest folder of the path that exists; in a sandbox, never above the drive's own
  // folder (beyond it lies the sandbox, not the drive).
  std::filesystem::path at = HostPath(path);
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (at.parent_path() == at || at.empty()) return std::nullopt;
    at = at.parent_path();
    if (!sandbox_root_.empty() && at.string().size() <= sandbox_root_.size()) return std::nullopt;
  }
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) return std::nullopt;
  struct statfs fs {};
  constexpr long kMsdosMagic = 0x4d44;  // FAT: no hard links
  const bool fat = ::statfs(at.c_str(), &fs) == 0 && fs.f_type == kMsdosMagic;
  return VolumeInfo{std::to_string(st.st_dev),
                    static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize),
                    !fat};
}

std::vector<FileHolder> PosixOsServices::ProgramsHolding(const std::string&, const std::string&) {
  // Nothing holds files here as Windows programs do.
  return {};
}

OsServices& SystemServices() {
  // Built at the first call and shared by all callers. Its root is empty, so paths go to the real
  // file system with only their separators turned.
  static PosixOsServices services;
  return services;
}

}  // namespace platform
