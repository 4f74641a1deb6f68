// The operating-system services the installation logic stands on.
//
// install/ reaches the system only through OsServices. Two implementations exist, picked by
// the build: os_services_win32.cpp (the wide-character Win32 calls) and os_services_posix.cpp
// (real files on Linux; registry, resources and environment from in-memory tables a test
// fills; shell launches and pauses recorded).
//
// Text is UTF-8 everywhere; the Windows implementation converts to UTF-16 at the call.
// Paths are Windows paths as the installer builds them ("C:\Games\NHL 09\fmisc.viv"); the
// POSIX implementation maps them onto its sandbox (see PosixOsServices).
//
// Nothing here raises, except where a comment says so: failures are returned results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Registry constants, with the values Windows gives them.
inline constexpr uint32_t kKeyRead = 0x20019;   // KEY_READ
inline constexpr uint32_t kKeyWrite = 0x20006;  // KEY_WRITE
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorPathNotFound = 3;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorMoreData = 234;
inline constexpr long kErrorDirNotEmpty = 145;  // ERROR_DIR_NOT_EMPTY

// Resource type RCDATA.
inline constexpr int kRcData = 10;

// File attributes, with the values Windows gives them.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;

// Show modes for shell launches.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// A local (wall-clock) date and time, as a DOS timestamp or a file's last-write time reads
// in the machine's time zone. Fields are calendar values: month 1..12, day 1..31.
struct CivilTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// An open file. The destructor closes it; nothing else does.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes at the current position; returns the count read (0 at the
  // end of the file or on an error).
  virtual size_t Read(void* buffer, size_t size) = 0;
  // Writes up to `size` bytes; returns the count stored (0 when nothing could be stored).
  virtual size_t Write(const void* buffer, size_t size) = 0;
  // Moves the position to `offset` from the start; false on failure.
  virtual bool Seek(uint64_t offset) = 0;
  // The file's size in bytes.
  virtual uint64_t Size() = 0;
  // Hands what the system still holds of the file's data to the disk (FlushFileBuffers,
  // fsync); false when that fails.
  virtual bool Flush() = 0;
  // Starts writing what was written since the last call (or since the file was opened) to
  // the disk, without waiting for it and without flushing the disk: a later flush then finds
  // less to do. Linux: sync_file_range(SYNC_FILE_RANGE_WRITE). Windows: nothing (it has no
  // such call; the lazy writer starts by itself, and FlushFiles writes the rest out). Only a
  // hint: false when the system reports a write error; a file with nothing to start (in
  // memory) says true.
  virtual bool WriteOut() { return true; }
#ifndef _WIN32
  // Another handle on this file, open for flushing it on another thread while this one goes
  // on writing (FlushAhead); closing either leaves the other open. Null where there is none
  // (in memory). Windows has none: the file being written is opened unshared, and a flush
  // through the same handle would hold up its writes.
  virtual std::unique_ptr<File> FlushHandle() {
    return nullptr;
  }
#endif
  // The system's message for why the last Write stored less than asked or the last Flush
  // failed ("There is not enough space on the disk."); empty when it did not say.
  virtual std::string ErrorText() {
    return {};
  }
};

// An open registry key. The destructor closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // RegQueryValueExW without a data buffer: type code and data size in bytes.
  // Returns a Windows error code (kErrorSuccess when the value exists).
  virtual long QueryValue(const std::string& name, uint32_t& type, uint32_t& size) = 0;
  // RegQueryValueExW into `buffer` of `size` bytes; on success `size` becomes the count of
  // bytes delivered. Returns a Windows error code (kErrorMoreData when the buffer is short).
  virtual long ReadValue(const std::string& name, void* buffer, uint32_t& size) = 0;
  // RegSetValueExW: creates or replaces the value with `type` and the raw bytes `data`. The
  // key must have been opened with write access. Returns a Windows error code.
  virtual long SetValue(const std::string& name, uint32_t type, std::span<const uint8_t> data) = 0;
  // RegDeleteValueW. kErrorFileNotFound when there is no such value.
  virtual long DeleteValue(const std::string& name) = 0;
};

struct OpenKeyResult {
  std::unique_ptr<RegistryKey> key;  // null on failure
  long error = kErrorSuccess;
};

// The volume a path lies on: what identifies it (two paths on one volume give the same
// text), the bytes this user may still write there, and whether it makes hard links.
struct VolumeInfo {
  std::string id;
  uint64_t free_bytes = 0;
  bool hard_links = false;
  friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

// A running program that has a file open: its executable's file name and process number.
struct FileHolder {
  std::string program;
  uint32_t process_id = 0;
  friend bool operator==(const FileHolder&, const FileHolder&) = default;
};

// A lock file this process holds (OsServices::LockFile). The destructor lets it go and
// deletes the file; the system lets it go when the process ends, a kill included.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

struct LockFileResult {
  std::unique_ptr<HeldLock> lock;  // null unless taken
  // Not taken because someone holds it: another process, or another holder in this one.
  bool held_elsewhere = false;
  long error = kErrorSuccess;  // else a Windows error code (kErrorPathNotFound: no folder)
  std::string error_text;      // the system's message for `error`
};

struct CreateFileResult {
  std::unique_ptr<File> file;  // null on failure
  std::string error_text;      // the system's message for the failure, no trailing line break
};

class OsServices {
 public:
  virtual ~OsServices() = default;

  // --- Registry ---------------------------------------------------------------------------
  // RegOpenKeyExW(root, path, 0, access). Never raises.
  virtual OpenKeyResult OpenRegistryKey(RegistryRoot root, const std::string& path,
                                        uint32_t access) = 0;
  // RegCreateKeyExW(root, path) with read and write access: opens the key, creating it and
  // any missing keys above it. Never raises.
  virtual OpenKeyResult CreateRegistryKey(RegistryRoot root, const std::string& path) = 0;
  // Deletes the key with every key and value below it (RegDeleteTreeW, then RegDeleteKeyW).
  // Returns a Windows error code; kErrorFileNotFound when the key does not exist.
  virtual long DeleteRegistryKeyTree(RegistryRoot root, const std::string& path) = 0;
  // Deletes the key only when it holds neither keys nor values: kErrorDirNotEmpty when it
  // holds something, kErrorFileNotFound when it does not exist.
  virtual long DeleteRegistryKeyIfEmpty(RegistryRoot root, const std::string& path) = 0;

  // --- Embedded resources -----------------------------------------------------------------
  // The bytes of the resource `name` of `type` in the program's own module, where they lie
  // (valid for the life of the program / of this object); nullopt when absent or unloadable.
  virtual std::optional<std::span<const uint8_t>> FindResource(const std::string& name,
                                                               int type) = 0;

  // --- Environment ------------------------------------------------------------------------
  // The variable's value; nullopt when it is not set (an empty value counts as not set).
  virtual std::optional<std::string> GetEnvironmentVariable(const std::string& name) = 0;
  // The Windows folder (GetWindowsDirectoryW), without a trailing separator.
  virtual std::string WindowsFolder() = 0;

  // --- Files and folders ------------------------------------------------------------------
  // Create-always, read and write access, no sharing, normal attributes. An existing file
  // is truncated. On failure `file` is null and `error_text` holds the system's message.
  virtual CreateFileResult CreateOrReplaceFile(const std::string& path) = 0;
  // Opens an existing file for reading; others may read it meanwhile but not write it.
  // Null on failure.
  virtual std::unique_ptr<File> OpenFileForReading(const std::string& path) = 0;
  // Creates every missing folder of `path`; true when the folder exists afterwards.
  // Nothing is created when the path's drive is missing.
  virtual bool CreateFolderWithParents(const std::string& path) = 0;
  // True only for a file (a folder gives false); a link counts by its target.
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  // Moves a file, also across volumes; never replaces an existing destination.
  virtual bool MoveFile(const std::string& from, const std::string& to) = 0;
  // Copies a file (CopyFileW), replacing an existing destination unless it is read-only;
  // the copy keeps the source's last-write time and attributes. On failure returns false
  // and `error_text` holds the system's message; a partial copy may stay behind for the
  // caller to remove.
  virtual bool CopyFile(const std::string& from, const std::string& to,
                        std::string& error_text) = 0;
  // Renames `from` to `to` on the same volume, replacing an existing `to` in one step
  // (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; rename on POSIX,
  // where the folder is flushed by FlushFile): whoever looks at
  // `to` sees the old file or the new one, never neither and never a part. Fails, with the
  // system's message in `error_text`, when `to` is read-only, a folder or in use, or lies
  // on another volume.
  virtual bool RenameReplacing(const std::string& from, const std::string& to,
                               std::string& error_text) = 0;
  // Whether `path` could be replaced or renamed now: it is not read-only, and no program
  // holds it open without letting others delete it (the running game holds its files so).
  virtual bool IsReplaceable(const std::string& path) = 0;
  // Gives the existing file `target` the second name `link` (CreateHardLinkW): both names
  // then share content, times and attributes, and the content stays while either name does.
  // False when the file system has no hard links, `link` exists or lies on another volume.
  virtual bool CreateHardLink(const std::string& link, const std::string& target) = 0;
  // Hands what the system holds of an existing file's data to the disk; false on failure.
  // On POSIX a folder can be given too, for the names in it (a rename's new name); Windows
  // writes those through with the rename itself.
  virtual bool FlushFile(const std::string& path) = 0;
  // Hands what the system holds of each of the existing files `paths` to the disk, as
  // FlushFile does for one, several at a time where the system gains from it; returns when
  // all are on the disk, with the index of the first path in the list whose flush failed
  // (nullopt when none did). Windows: where ntdll has NtFlushBuffersFileEx, each file's data
  // is written out (FLUSH_FLAGS_FILE_DATA_ONLY) and then one full flush (FlushFileBuffers)
  // for each folder's run of files writes the file system's log and empties the disk's
  // cache; elsewhere every file gets FlushFileBuffers. A read-only file is flushed too.
  virtual std::optional<size_t> FlushFiles(std::span<const std::string> paths) = 0;
  // Removes an empty folder (RemoveDirectoryW); false when it is not empty or absent.
  virtual bool RemoveFolder(const std::string& path) = 0;
  // Sets the last-write time of a file or folder from a local time, converted with the time
  // zone rules of that date (summer time included); creation and access times stay.
  virtual bool SetLastWriteTime(const std::string& path, const CivilTime& local) = 0;
  // The last-write time as local time; nullopt when the path cannot be read.
  virtual std::optional<CivilTime> GetLastWriteTime(const std::string& path) = 0;
  virtual bool SetFileAttributes(const std::string& path, uint32_t attributes) = 0;
  // Windows attribute bits; nullopt when the path does not exist.
  virtual std::optional<uint32_t> GetFileAttributes(const std::string& path) = 0;
  // The volume of `path`, which need not exist yet (its deepest existing folder counts);
  // nullopt when there is none (a missing drive).
  virtual std::optional<VolumeInfo> DescribeVolume(const std::string& path) = 0;
  // The running programs that hold `path` open (Restart Manager on Windows); where the system
  // cannot tell, those whose executable lies in `folder`. Empty when none is known.
  virtual std::vector<FileHolder> ProgramsHolding(const std::string& path,
                                                  const std::string& folder) = 0;
  // Whether a new file (`subfolder` false) or a new folder (true) can be made in the
  // existing folder `folder`: one of a name of its own is made there and removed at once.
  // Returns kErrorSuccess, else the Windows error code of the refusal (kErrorAccessDenied
  // when the user lacks the rights).
  virtual long ProbeCreate(const std::string& folder, bool subfolder) = 0;

  // Takes the lock file `path` without waiting, creating it when it is missing: a file that
  // one holder at a time may have open, whatever process or user it belongs to, deleted when
  // let go. A link standing at the name is replaced, never followed; what it names stays.
  // Windows: a file this call creates, opened without sharing and with
  // FILE_FLAG_DELETE_ON_CLOSE, so a killed holder's file goes too; a file no one holds at
  // the name is deleted first. POSIX: an exclusive flock on the file, which the holder
  // unlinks before it lets go; a killed holder's file stays, unlocked, for the next holder
  // to take and delete. Its content is never read or written.
  virtual LockFileResult LockFile(const std::string& path) = 0;

  // --- Programs and time ------------------------------------------------------------------
  // ShellExecuteW(nullptr, verb, file, parameters, folder, show). Empty parameters and
  // folder are passed as none. Returns at once; the outcome is not reported.
  virtual void ShellExecute(const std::string& verb, const std::string& file,
                            const std::string& parameters, const std::string& folder, int show) = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // The current local date and time.
  virtual CivilTime CurrentLocalTime() = 0;
  // True when the process runs with administrator rights: an elevated token on Windows (an
  // administrator of a system without UAC counts), the superuser on POSIX.
  virtual bool IsElevated() = 0;

  // --- The restorer -----------------------------------------------------------------------
  // Writes a copy of the running program without its payloads (the RCDATA resources "1080"
  // and "4K"; every other resource stays) to `to`, replacing a file there. The caller writes
  // it under a partial name and renames it into place; the copy is not flushed here. On
  // failure returns false with the reason in `error_text`; a partial copy may stay at `to`.
  // Windows: written from the program's own file by the recipe the builder stored in it
  // (base/program_file.h); a program without one that fits fails. POSIX: copies the file
  // named with PosixOsServices::SetRunningProgram as it is (there is no Windows program).
  virtual bool WriteRestorer(const std::string& to, std::string& error_text) = 0;
  // The size of what WriteRestorer writes, for the free-space check: the program without
  // its payloads. 0 when it cannot be told.
  virtual uint64_t RestorerSize() = 0;
};

// Whether `path` names a folder (not a file, not nothing).
inline bool IsFolder(OsServices& os, const std::string& path) {
  const auto attributes = os.GetFileAttributes(path);
  return attributes && (*attributes & kAttributeDirectory);
}

// The implementation this build runs against: Win32 on Windows, a PosixOsServices with no
// sandbox root and empty tables elsewhere. Lives for the whole program.
OsServices& SystemServices();

}  // namespace platform
