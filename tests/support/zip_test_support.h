// Helpers for the archive tests. The same test sources run natively against a
// PosixOsServices sandboxed in a temporary folder, and under Wine against the Win32
// services; ScratchFolder hides the difference behind one Windows path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_services.h"

namespace zip_test {

// A fresh, empty folder for one test, removed again with everything in it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The services that understand path(): sandboxed POSIX services natively, the system's
  // services on Windows.
  platform::OsServices& os();
  // The folder as a Windows path, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + "\" + relative (relative uses "\" as its separator).
  std::string Path(std::string_view relative) const;
  // Where Path(relative) lies for the host's own file functions.
  std::filesystem::path HostPath(std::string_view relative) const;

 private:
  std::filesystem::path host_root_;    // removed at the end
  std::filesystem::path host_folder_;  // what path() names
  std::string path_;
  std::unique_ptr<platform::OsServices> own_services_;
};

std::vector<uint8_t> Bytes(std::string_view text);

// Writes `bytes` to a new file at `path`; fails the test on error.
void WriteFile(platform::OsServices& os, const std::string& path,
               const std::vector<uint8_t>& bytes);
// The whole content of the file, or nullopt when it cannot be opened.
std::optional<std::vector<uint8_t>> ReadFile(platform::OsServices& os, const std::string& path);
// Content as text, or "<absent>" when the file cannot be opened.
std::string ReadText(platform::OsServices& os, const std::string& path);

// `message` with "<archive>" replaced by `archive`: the tables of expected messages write
// the texts as literals, and the archive's path differs from run to run.
std::string WithArchive(std::string message, const std::string& archive);

// The file's last-write time in seconds since 1970 (UTC), from the host's own file API.
std::optional<int64_t> UtcWriteTime(const std::filesystem::path& host_path);

// Everything below a host folder, for comparing a tree before and after: each entry's path
// relative to the folder, with "<folder>" or the file's content, last-write time (to the
// file system's resolution) and permissions. An absent folder gives an empty map.
std::map<std::string, std::string> TreeState(const std::filesystem::path& host_folder);

// What Windows says of a write the disk lost.
inline constexpr const char* kDeviceError =
    "The request could not be performed because of an I/O device error.";

// Forwards every call to another implementation. Tests derive from it to record calls or
// inject faults.
class ForwardingServices : public platform::OsServices {
 public:
  explicit ForwardingServices(platform::OsServices& inner) : inner_(inner) {}

  platform::OpenKeyResult OpenRegistryKey(platform::RegistryRoot root, const std::string& path,
                                          uint32_t access) override;
  platform::OpenKeyResult CreateRegistryKey(platform::RegistryRoot root,
                                            const std::string& path) override;
  long DeleteRegistryKeyTree(platform::RegistryRoot root, const std::string& path) override;
  long DeleteRegistryKeyIfEmpty(platform::RegistryRoot root, const std::string& path) override;
  std::optional<std::span<const uint8_t>> FindResource(const std::string& name, int type) override;
  std::optional<std::string> GetEnvironmentVariable(const std::string& name) override;
  std::string WindowsFolder() override;
  platform::CreateFileResult CreateOrReplaceFile(const std::string& path) override;
  std::unique_ptr<platform::File> OpenFileForReading(const std::string& path) override;
  bool CreateFolderWithParents(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool MoveFile(const std::string& from, const std::string& to) override;
  bool CopyFile(const std::string& from, const std::string& to, std::string& error_text) override;
  bool RenameReplacing(const std::string& from, const std::string& to,
                       std::string& error_text) override;
  bool IsReplaceable(const std::string& path) override;
  bool CreateHardLink(const std::string& link, const std::string& target) override;
  bool FlushFile(const std::string& path) override;
  std::optional<size_t> FlushFiles(std::span<const std::string> paths) override;
  bool RemoveFolder(const std::string& path) override;
  bool SetLastWriteTime(const std::string& path, const platform::CivilTime& local) override;
  std::optional<platform::CivilTime> GetLastWriteTime(const std::string& path) override;
  bool SetFileAttributes(const std::string& path, uint32_t attributes) override;
  std::optional<uint32_t> GetFileAttributes(const std::string& path) override;
  void ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                    const std::string& folder, int show) override;
  void Sleep(uint32_t milliseconds) override;
  platform::CivilTime CurrentLocalTime() override;
  long ProbeCreate(const std::string& folder, bool subfolder) override;
  platform::LockFileResult LockFile(const std::string& path) override;
  bool IsElevated() override;
  bool WriteRestorer(const std::string& to, std::string& error_text) override;
  uint64_t RestorerSize() override;
  std::optional<platform::VolumeInfo> DescribeVolume(const std::string& path) override;
  std::vector<platform::FileHolder> ProgramsHolding(const std::string& path,
                                                    const std::string& folder) override;

 protected:
  platform::OsServices& inner_;
};

// Files it creates store at most `budget` bytes in all; every write after that stores
// nothing (a full disk). Resources can be added on top of the inner services' own.
class FaultyServices : public ForwardingServices {
 public:
  using ForwardingServices::ForwardingServices;
  size_t budget = SIZE_MAX;
  // No single write stores more than this (a short write that must be continued).
  size_t per_write = SIZE_MAX;
  // Counts archive opens, how many opened files are still open and the bytes read from them.
  int reads_opened = 0;
  int reads_open_now = 0;
  uint64_t bytes_read = 0;
  std::vector<std::string> created;
  // FlushFiles flushes every file, then reports the one at this index as failed.
  std::optional<size_t> flush_fails_at;
  // A file's flush on another thread while it is written (File::FlushHandle) fails, with
  // kDeviceError; where this is false, the system's own handle is handed on. Windows files
  // have no such handle.
  bool flush_ahead_fails = false;

  platform::CreateFileResult CreateOrReplaceFile(const std::string& path) override;
  std::unique_ptr<platform::File> OpenFileForReading(const std::string& path) override;
  std::optional<size_t> FlushFiles(std::span<const std::string> paths) override;
};

// --- Archive surgery, for archives that zipwriter does not write ---------------------------

// Offset of the first occurrence of `text` at or after `from`; fails the test when absent.
size_t Find(const std::vector<uint8_t>& bytes, std::string_view text, size_t from = 0);
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void Put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value);

// Rewrites an archive from zipwriter (no comment, no extra fields) in zip64 form: a zip64
// end record and locator before the end record, whose counts and offsets become 0xFFFF...;
// with `extra_fields`, every central header keeps its sizes and local-header offset in a
// zip64 extra field instead. The overrides put other values into the zip64 records.
struct Zip64Options {
  bool extra_fields = true;
  std::optional<uint64_t> entries_this_disk, entries_total, directory_offset, record_offset;
};
std::vector<uint8_t> ToZip64(const std::vector<uint8_t>& zip, const Zip64Options& options = {});

}  // namespace zip_test
