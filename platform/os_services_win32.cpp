// The OS services over the wide-character Win32 API.
#include "platform/win32_api.h"
// After <windows.h>, which it needs.
#include <restartmanager.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/folder_text.h"
#include "base/path_chars.h"
#include "base/program_file.h"
#include "base/text.h"
#include "platform/long_path.h"
#include "platform/os_services.h"
#include "platform/thread.h"
#include "platform/system_library.h"
#include "platform/win32_handles.h"

namespace platform {
namespace {

// The form in which a path reaches a file-system call (extended form when it is long).
std::wstring FilePath(const std::string& path) {
  return Utf8ToWide(ExtendedLengthPath(path));
}

// A value name as the registry wants it: the empty name is the key's default value.
std::wstring ValueName(const std::string& name) {
  return Utf8ToWide(name);
}

// How many files FlushFiles flushes at a time: a flush waits for the disk, which takes
// several writes at once.
constexpr size_t kFlushThreads = 16;

// NtFlushBuffersFileEx (ntdll, Windows 8 on), looked up, never imported.
struct IoStatusBlock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using NtFlushBuffersFileExFunction = LONG(NTAPI*)(HANDLE file, ULONG flags, void* parameters,
                                                  ULONG parameters_size, IoStatusBlock* status);
constexpr ULONG kFlushFileDataOnly = 0x00000001;  // FLUSH_FLAGS_FILE_DATA_ONLY

NtFlushBuffersFileExFunction DataOnlyFlush() {
  return SystemFunction<NtFlushBuffersFileExFunction>(L"ntdll.dll", "NtFlushBuffersFileEx");
}

UniqueFile OpenForFlush(const std::wstring& path) {
  return UniqueFile(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Flushes one file: its data alone with `data_only` (a full flush where the file system
// cannot), else data, metadata and the disk's cache. A read-only file opens for writing
// only without the attribute, which it gets back afterwards.
bool FlushOne(const std::wstring& path, NtFlushBuffersFileExFunction data_only) {
  UniqueFile file = OpenForFlush(path);
  DWORD read_only = INVALID_FILE_ATTRIBUTES;
  if (!file) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) {
      return false;
    }
    const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!::SetFileAttributesW(path.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL)) {
      return false;
    }
    read_only = attributes;
    file = OpenForFlush(path);
  }
  IoStatusBlock status{};
  const bool flushed =
      file && ((data_only && data_only(file.get(), kFlushFileDataOnly, nullptr, 0, &status) == 0) ||
               ::FlushFileBuffers(file.get()));
  file.reset();
  if (read_only != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(path.c_str(), read_only);
  return flushed;
}

class Win32File : public File {
 public:
  explicit Win32File(UniqueFile handle) : handle_(std::move(handle)) {}

  size_t Read(void* buffer, size_t size) override {
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
      DWORD read = 0;
      if (!::ReadFile(handle_.get(), bytes + done, chunk, &read, nullptr) || read == 0) break;
      done += read;
      if (read < chunk) break;
    }
    return done;
  }

  size_t Write(const void* buffer, size_t size) override {
    const auto* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), bytes + done, chunk, &written, nullptr)) {
        error_ = ::GetLastError();
        break;
      }
      if (written == 0) {
        error_ = ERROR_DISK_FULL;
        break;
      }
      done += written;
    }
    return done;
  }

  bool Seek(uint64_t offset) override {
    if (offset > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handle_.get(), distance, nullptr, FILE_BEGIN) != 0;
  }

  uint64_t Size() override {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(handle_.get(), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }

  bool Flush() override {
    if (::FlushFileBuffers(handle_.get())) return true;
    error_ = ::GetLastError();
    return false;
  }

  std::string ErrorText() override { return error_ ? SystemErrorText(error_) : std::string(); }

 private:
  UniqueFile handle_;
  DWORD error_ = 0;
};

// A file that another program holds (a sharing violation; access refused to a file that is
// not read-only, as Windows refuses to delete a running program's file) may be let go in a
// moment: an antivirus scanner holds a file it has just seen written for a second or so.
// `attempt` is made again, backing off, for about two seconds while it fails so; it returns
// whether it succeeded and leaves GetLastError as its failure set it.
constexpr DWORD kHeldRetryMs = 2000;

// Access refused counts only for a file that exists and is neither read-only nor a folder:
// elsewhere it is the answer (the user's rights, the attribute).
bool IsHeld(DWORD error, const std::wstring& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

template <typename Attempt>
bool RetryWhileHeld(const std::wstring& path, Attempt attempt) {
  DWORD waited = 0;
  for (DWORD pause = 25;; pause *= 2) {
    if (attempt()) return true;
    const DWORD error = ::GetLastError();
    if (waited >= kHeldRetryMs || !IsHeld(error, path)) {
      ::SetLastError(error);
      return false;
    }
    pause = std::min(pause, kHeldRetryMs - waited);
    ::Sleep(pause);
    waited += pause;
  }
}

// The handle alone is the lock: opened without sharing and deleted when closed.
class Win32Lock : public HeldLock {
 public:
  explicit Win32Lock(UniqueFile handle) : handle_(std::move(handle)) {}

 private:
  UniqueFile handle_;
};

class Win32RegistryKey : public RegistryKey {
 public:
  explicit Win32RegistryKey(UniqueHKey key) : key_(std::move(key)) {}

  long QueryValue(const std::string& name, uint32_t& type, uint32_t& size) override {
    DWORD found_type = 0, found_size = 0;
    const LSTATUS status = ::RegQueryValueExW(key_.get(), ValueName(name).c_str(), nullptr,
                                              &found_type, nullptr, &found_size);
    if (status == ERROR_SUCCESS) {
      type = found_type;
      size = found_size;
    }
    return status;
  }

  long ReadValue(const std::string& name, void* buffer, uint32_t& size) override {
    DWORD delivered = size;
    const LSTATUS status = ::RegQueryValueExW(key_.get(), ValueName(name).c_str(), nullptr, nullptr,
                                              static_cast<BYTE*>(buffer), &delivered);
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) size = delivered;
    return status;
  }

  long SetValue(const std::string& name, uint32_t type, std::span<const uint8_t> data) override {
    if (data.size() > std::numeric_limits<DWORD>::max()) return ERROR_INVALID_PARAMETER;
    return ::RegSetValueExW(key_.get(), ValueName(name).c_str(), 0, type, data.data(),
                            static_cast<DWORD>(data.size()));
  }

  long DeleteValue(const std::string& name) override {
    return ::RegDeleteValueW(key_.get(), ValueName(name).c_str());
  }

 private:
  UniqueHKey key_;
};

SYSTEMTIME ToSystemTime(const CivilTime& time) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(time.year);
  st.wMonth = static_cast<WORD>(time.month);
  st.wDay = static_cast<WORD>(time.day);
  st.wHour = static_cast<WORD>(time.hour);
  st.wMinute = static_cast<WORD>(time.minute);
  st.wSecond = static_cast<WORD>(time.second);
  return st;
}

CivilTime ToCivilTime(const SYSTEMTIME& st) {
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

bool IsSeparator(wchar_t c) {
  return base::IsPathSeparator(c);
}

// Where the creatable part of a path starts: past "C:\", "\\server\share\",
// "\\?\C:\" or "\\?\UNC\server\share\"; 0 for a relative path.
size_t FirstCreatableSegment(const std::wstring& path) {
  size_t pos = 0;
  int skip = 0;  // segments that name a drive or a share, not a folder
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    pos = 8;
    skip = 2;
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    pos = 4;
    skip = 1;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    pos = 2;
    skip = 2;
  } else if (path.size() >= 2 && path[1] == L':') {
    skip = 1;
  }
  for (; skip > 0; --skip) {
    while (pos < path.size() && !IsSeparator(path[pos])) ++pos;
    while (pos < path.size() && IsSeparator(path[pos])) ++pos;
  }
  return pos;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// --- The restorer: the running program without its payloads ------------------------------

using UniqueView = UniqueAny<LPCVOID, &::UnmapViewOfFile>;

// Writes the restorer to `partial` (not flushed: the caller does): the running program's
// file without its payloads, made
// by the recipe that the builder stored in it (base/program_file.h). The file is read
// through a mapping, so that of the payloads nothing is read. The new file has no read-only
// attribute and no mark of the web of a downloaded installer (the restorer then starts
// without a security prompt). Returns the error code of the failing call, or 0;
// ERROR_BAD_EXE_FORMAT for a program without a recipe that fits it (one not made by the
// builder): the installation then stops before it changes anything.
DWORD WriteRestorerFile(const std::wstring& partial, std::span<const uint8_t> recipe) {
  const std::wstring self = ProgramPath();
  const UniqueFile source(::CreateFileW(self.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!source || !::GetFileSizeEx(source.get(), &size)) return ::GetLastError();
  const UniqueHandle mapping(
      ::CreateFileMappingW(source.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  const UniqueView view(mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
  if (!view) return ::GetLastError();
  const std::span<const uint8_t> file(static_cast<const uint8_t*>(view.get()),
                                      static_cast<size_t>(size.QuadPart));
  const UniqueFile handle(::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return ::GetLastError();
  DWORD write_error = 0;
  const auto write = [&](std::span<const uint8_t> piece) {
    DWORD wrote = 0;
    if (::WriteFile(handle.get(), piece.data(), static_cast<DWORD>(piece.size()), &wrote,
                    nullptr) &&
        wrote == piece.size()) {
      return true;
    }
    write_error = ::GetLastError();
    return false;
  };
  // A write that failed says why; a recipe that is missing or does not fit the file (a
  // program not made by the builder, or changed since) says that.
  if (!base::pe::ApplyRecipe(file, recipe, write)) {
    return write_error ? write_error : ERROR_BAD_EXE_FORMAT;
  }
  return 0;
}

// --- Who holds a file ------------------------------------------------------------------------

// The full path of a running process's executable; empty when it cannot be asked.
std::wstring ImageOf(DWORD process_id) {
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  wchar_t image[MAX_PATH * 2];
  DWORD size = MAX_PATH * 2;
  if (!process || !::QueryFullProcessImageNameW(process.get(), 0, image, &size)) return {};
  return std::wstring(image, size);
}

void AddHolder(std::vector<FileHolder>& holders, const std::wstring& image, DWORD process_id) {
  holders.push_back({WideToUtf8(image.substr(image.find_last_of(L"\\/") + 1)), process_id});
}

// The processes that hold `path` open, by Restart Manager (Vista and later; rstrtmgr.dll,
// loaded when first asked). Empty when it cannot tell.
std::vector<FileHolder> HoldersByRestartManager(const std::wstring& path) {
  std::vector<FileHolder> holders;
  const auto start = SystemFunction<decltype(&::RmStartSession)>(L"rstrtmgr.dll", "RmStartSession");
  const auto end = SystemFunction<decltype(&::RmEndSession)>(L"rstrtmgr.dll", "RmEndSession");
  const auto add =
      SystemFunction<decltype(&::RmRegisterResources)>(L"rstrtmgr.dll", "RmRegisterResources");
  const auto list = SystemFunction<decltype(&::RmGetList)>(L"rstrtmgr.dll", "RmGetList");
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (!start || !end || !add || !list || start(&session, 0, key) != ERROR_SUCCESS) return holders;
  LPCWSTR files[] = {path.c_str()};
  RM_PROCESS_INFO found[4];
  UINT needed = 0, count = 4;
  DWORD reasons = 0;
  // A few holders are enough to name; with more, the list is not given and none is named.
  if (add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
      list(session, &needed, &count, found, &reasons) == ERROR_SUCCESS) {
    for (UINT i = 0; i < count; ++i) {
      const std::wstring image = ImageOf(found[i].Process.dwProcessId);
      AddHolder(holders, image.empty() ? std::wstring(found[i].strAppName) : image,
                found[i].Process.dwProcessId);
    }
  }
  end(session);
  return holders;
}

// The running processes whose executable lies in `folder` (a Toolhelp snapshot).
std::vector<FileHolder> ProcessesFrom(std::wstring folder) {
  std::vector<FileHolder> holders;
  if (!folder.empty() && !IsSeparator(folder.back())) folder += L'\\';
  const UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = snapshot && ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    const std::wstring image = ImageOf(entry.th32ProcessID);
    if (image.size() > folder.size() &&
        ::CompareStringOrdinal(image.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                               static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL) {
      AddHolder(holders, image, entry.th32ProcessID);
    }
  }
  return holders;
}

HKEY RootKey(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

class Win32OsServices : public OsServices {
 public:
  OpenKeyResult OpenRegistryKey(RegistryRoot root, const std::string& path,
                                uint32_t access) override {
    UniqueHKey key;
    const LSTATUS status =
        ::RegOpenKeyExW(RootKey(root), Utf8ToWide(path).c_str(), 0, access, key.put());
    if (status != ERROR_SUCCESS) return {nullptr, status};
    return {std::make_unique<Win32RegistryKey>(std::move(key)), kErrorSuccess};
  }

  OpenKeyResult CreateRegistryKey(RegistryRoot root, const std::string& path) override {
    UniqueHKey key;
    const LSTATUS status = ::RegCreateKeyExW(RootKey(root), Utf8ToWide(path).c_str(), 0, nullptr, 0,
                                             KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return {nullptr, status};
    return {std::make_unique<Win32RegistryKey>(std::move(key)), kErrorSuccess};
  }

  long DeleteRegistryKeyTree(RegistryRoot root, const std::string& path) override {
    // RegDeleteTreeW empties the key, and removes it too on some systems (Wine); the key
    // itself then goes with RegDeleteKeyW.
    const std::wstring wide = Utf8ToWide(path);
    const LSTATUS status = ::RegDeleteTreeW(RootKey(root), wide.c_str());
    if (status != ERROR_SUCCESS) return status;
    const LSTATUS deleted = ::RegDeleteKeyW(RootKey(root), wide.c_str());
    return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
  }

  long DeleteRegistryKeyIfEmpty(RegistryRoot root, const std::string& path) override {
    const std::wstring wide = Utf8ToWide(path);
    {
      UniqueHKey key;
      const LSTATUS status = ::RegOpenKeyExW(RootKey(root), wide.c_str(), 0, KEY_READ, key.put());
      if (status != ERROR_SUCCESS) return status;
      DWORD keys = 0, values = 0;
      const LSTATUS queried =
          ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr);
      if (queried != ERROR_SUCCESS) return queried;
      if (keys != 0 || values != 0) return ERROR_DIR_NOT_EMPTY;
    }
    return ::RegDeleteKeyW(RootKey(root), wide.c_str());
  }

  std::optional<std::span<const uint8_t>> FindResource(const std::string& name, int type) override {
    // Resource names are ASCII, so the narrow lookup sees them as written.
    const HRSRC info = ::FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(type));
    if (!info) return std::nullopt;
    const HGLOBAL loaded = ::LoadResource(nullptr, info);
    if (!loaded) return std::nullopt;
    const DWORD size = ::SizeofResource(nullptr, info);
    const void* bytes = ::LockResource(loaded);
    if (!bytes && size != 0) return std::nullopt;
    return std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size);
  }

  std::optional<std::string> GetEnvironmentVariable(const std::string& name) override {
    const std::wstring wide_name = Utf8ToWide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
      const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::nullopt;  // not set, or empty
      if (length < buffer.size()) return WideToUtf8(std::wstring_view(buffer.data(), length));
      buffer.resize(length);  // too small: `length` counts the terminating NUL
    }
  }

  std::string WindowsFolder() override {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
      const UINT length = ::GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
      if (length == 0) return {};
      if (length < buffer.size()) {
        std::wstring folder(buffer.data(), length);
        if (folder.size() > 3 && IsSeparator(folder.back())) folder.pop_back();
        return WideToUtf8(folder);
      }
      buffer.resize(length + 1);
    }
  }

  CreateFileResult CreateOrReplaceFile(const std::string& path) override {
    const std::wstring wide = FilePath(path);
    UniqueFile file;
    RetryWhileHeld(wide, [&] {
      file.reset(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      return static_cast<bool>(file);
    });
    if (!file) {
      const DWORD error = ::GetLastError();
      return {nullptr, SystemErrorText(error)};
    }
    return {std::make_unique<Win32File>(std::move(file)), {}};
  }

  std::unique_ptr<File> OpenFileForReading(const std::string& path) override {
    UniqueFile file(::CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    return std::make_unique<Win32File>(std::move(file));
  }

  bool CreateFolderWithParents(const std::string& path) override {
    // An own loop, because SHCreateDirectoryExW stops at MAX_PATH. It finds the deepest
    // folder of the path that exists by halving (every folder above an existing one exists)
    // and creates the folders below it, so a deep path costs a few checks and one creation
    // per missing folder; Windows, and Wine even more, pay for each call by the path's depth.
    // A missing drive fails at its first folder, so nothing is created there.
    std::wstring wide = FilePath(path);
    while (wide.size() > 1 && IsSeparator(wide.back())) wide.pop_back();
    std::vector<size_t> ends;  // where each folder's path ends, from the shallowest
    for (size_t pos = FirstCreatableSegment(wide); pos <= wide.size(); ++pos) {
      if ((pos == wide.size() || IsSeparator(wide[pos])) && pos > 0 && !IsSeparator(wide[pos - 1]))
        ends.push_back(pos);
    }
    size_t existing = 0, missing = ends.size();  // ends[existing - 1] exists, ends[missing] not
    while (existing < missing) {
      const size_t middle = (existing + missing) / 2;
      if (IsFolder(wide.substr(0, ends[middle]))) {
        existing = middle + 1;
      } else {
        missing = middle;
      }
    }
    for (size_t i = existing; i < ends.size(); ++i) {
      ::CreateDirectoryW(wide.substr(0, ends[i]).c_str(), nullptr);
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool FileExists(const std::string& path) override {
    // GetFileAttributesW describes a link itself: a dangling link would count as a file, a
    // file link to a folder too. Opening follows every link to its final target; backup
    // semantics let a folder open as well, so its directory bit decides. Asking only for
    // the attributes conflicts with no sharing mode, so a file held open still counts.
    const std::wstring wide = FilePath(path);
    const UniqueFile file(::CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) {
      BY_HANDLE_FILE_INFORMATION info;
      return ::GetFileInformationByHandle(file.get(), &info) &&
             !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    // Something stands there that cannot be opened even for its attributes (a system file
    // in exclusive use): take its own attributes, unless it is a link whose target is unknown.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  }

  bool DeleteFile(const std::string& path) override {
    const std::wstring wide = FilePath(path);
    return RetryWhileHeld(wide, [&] { return ::DeleteFileW(wide.c_str()) != 0; });
  }

  bool MoveFile(const std::string& from, const std::string& to) override {
    // Never MOVEFILE_REPLACE_EXISTING: an existing destination stays.
    return ::MoveFileExW(FilePath(from).c_str(), FilePath(to).c_str(), MOVEFILE_COPY_ALLOWED) != 0;
  }

  bool CopyFile(const std::string& from, const std::string& to, std::string& error_text) override {
    const std::wstring source = FilePath(from), target = FilePath(to);
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) {
      error_text = SystemErrorText(::GetLastError());
      return false;
    }
    // Windows copies the attributes itself; Wine leaves some out (read-only).
    const DWORD attributes = ::GetFileAttributesW(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(target.c_str(), attributes);
    return true;
  }

  bool RenameReplacing(const std::string& from, const std::string& to,
                       std::string& error_text) override {
    // Windows refuses to replace a read-only file; Wine renames over it (a Unix rename needs
    // only the folder's rights), so the check is made here for both.
    const DWORD attributes = ::GetFileAttributesW(FilePath(to).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      error_text = SystemErrorText(ERROR_ACCESS_DENIED);
      return false;
    }
    const std::wstring source = FilePath(from), target = FilePath(to);
    if (RetryWhileHeld(target, [&] {
          return ::MoveFileExW(source.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        })) {
      return true;
    }
    error_text = SystemErrorText(::GetLastError());
    return false;
  }

  bool IsReplaceable(const std::string& path) override {
    const std::wstring wide = FilePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) {
      return false;
    }
    // Asking for the rights to delete and to write conflicts with every handle that does
    // not share them, and with a running program's mapped executable, whose names Windows
    // will not delete (it lets them be opened for deletion, but not for writing). Nothing is
    // written.
    return RetryWhileHeld(wide, [&] {
      const UniqueFile file(::CreateFileW(wide.c_str(), DELETE | FILE_WRITE_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
      return static_cast<bool>(file);
    });
  }

  bool CreateHardLink(const std::string& link, const std::string& target) override {
    return ::CreateHardLinkW(FilePath(link).c_str(), FilePath(target).c_str(), nullptr) != 0;
  }

  bool FlushFile(const std::string& path) override { return FlushOne(FilePath(path), nullptr); }

  std::optional<size_t> FlushFiles(std::span<const std::string> paths) override {
    struct Pass {
      std::span<const std::string> paths;
      NtFlushBuffersFileExFunction data_only;
    } pass{paths, DataOnlyFlush()};
    auto flush = [](size_t index, void* context) {
      auto& pass = *static_cast<Pass*>(context);
      return FlushOne(FilePath(pass.paths[index]), pass.data_only);
    };
    if (auto failed = RunJobsTogether(paths.size(), kFlushThreads, flush, &pass)) return failed;
    if (!pass.data_only) return std::nullopt;
    // The data is written; one full flush for each folder's run of files, once all data
    // writes have ended, writes the file system's log (the files' sizes and places) and
    // empties the disk's cache. A folder stands for its volume: a mount point lies between
    // two.
    for (size_t i = 0; i < paths.size(); ++i) {
      const bool last_of_folder =
          i + 1 == paths.size() || base::ParentOf(paths[i]) != base::ParentOf(paths[i + 1]);
      if (last_of_folder && !FlushOne(FilePath(paths[i]), nullptr)) return i;
    }
    return std::nullopt;
  }

  bool RemoveFolder(const std::string& path) override {
    return ::RemoveDirectoryW(FilePath(path).c_str()) != 0;
  }

  bool SetLastWriteTime(const std::string& path, const CivilTime& local) override {
    // The date's own summer-time rule, not today's bias (LocalFileTimeToFileTime would use
    // the bias in force now).
    const SYSTEMTIME local_time = ToSystemTime(local);
    SYSTEMTIME utc;
    FILETIME file_time;
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local_time, &utc) ||
        !::SystemTimeToFileTime(&utc, &file_time)) {
      return false;
    }
    // Backup semantics open folders too.
    UniqueFile file(::CreateFileW(FilePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && ::SetFileTime(file.get(), nullptr, nullptr, &file_time) != 0;
  }

  std::optional<CivilTime> GetLastWriteTime(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(FilePath(path).c_str(), GetFileExInfoStandard, &data)) {
      return std::nullopt;
    }
    SYSTEMTIME utc, local;
    if (!::FileTimeToSystemTime(&data.ftLastWriteTime, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
      return std::nullopt;
    }
    return ToCivilTime(local);
  }

  bool SetFileAttributes(const std::string& path, uint32_t attributes) override {
    return ::SetFileAttributesW(FilePath(path).c_str(), attributes) != 0;
  }

  std::optional<uint32_t> GetFileAttributes(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(FilePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
  }

  long ProbeCreate(const std::string& folder, bool subfolder) override {
    const bool separated = !folder.empty() && base::IsPathSeparator(folder.back());
    const std::string prefix = folder + (separated ? "" : "\\") + "~instalace-probe-";
    const std::string process = base::DecimalText(::GetCurrentProcessId()) + "-";
    // A name of its own; another process's probe of the same name is stepped around.
    for (DWORD attempt = 0; attempt < 8; ++attempt) {
      const std::wstring path =
          FilePath(prefix + process + base::DecimalText(::GetTickCount() + attempt) + ".tmp");
      DWORD error = ERROR_SUCCESS;
      if (subfolder) {
        if (::CreateDirectoryW(path.c_str(), nullptr)) {
          ::RemoveDirectoryW(path.c_str());
        } else {
          error = ::GetLastError();
        }
      } else {
        // Removed by the system when the handle closes, also if this process dies first.
        const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                            nullptr));
        if (!file) error = ::GetLastError();
      }
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
        return static_cast<long>(error);
    }
    return ERROR_ALREADY_EXISTS;
  }

  LockFileResult LockFile(const std::string& path) override {
    const std::wstring wide = FilePath(path);
    LockFileResult result;
    DWORD error = ERROR_SUCCESS;
    // Only a file this call creates becomes the lock: whatever stands at the name (a file
    // a killed holder could not delete, something planted there, a link) loses its name
    // first, which a holder's lock refuses; a link goes itself, never what it names (Wine
    // opens a Unix link as its target, also with FILE_FLAG_OPEN_REPARSE_POINT).
    for (int attempt = 0; attempt < 4; ++attempt) {
      UniqueFile file(::CreateFileW(wide.c_str(), GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (file) {
        result.lock = std::make_unique<Win32Lock>(std::move(file));
        return result;
      }
      error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
      if (!::DeleteFileW(wide.c_str()) && (error = ::GetLastError()) != ERROR_FILE_NOT_FOUND) {
        break;
      }
    }
    result.error = static_cast<long>(error);
    result.error_text = SystemErrorText(error);
    // A file whose last holder has let go while someone else still looks at it (a scanner)
    // waits for its deletion, and another user's lock may not be deleted at all: both refuse
    // access to a file that exists. A read-only file or a folder is no one's lock.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    result.held_elsewhere =
        error == ERROR_SHARING_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)));
    return result;
  }

  void ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                    const std::string& folder, int show) override {
    const std::wstring wide_verb = Utf8ToWide(verb), wide_file = Utf8ToWide(file),
                       wide_parameters = Utf8ToWide(parameters), wide_folder = Utf8ToWide(folder);
    // The shell is loaded here, when a script is started, rather than with the program.
    static const auto shell_execute =
        SystemFunction<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    if (!shell_execute) return;
    shell_execute(nullptr, wide_verb.empty() ? nullptr : wide_verb.c_str(), wide_file.c_str(),
                  wide_parameters.empty() ? nullptr : wide_parameters.c_str(),
                  wide_folder.empty() ? nullptr : wide_folder.c_str(), show);
  }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  CivilTime CurrentLocalTime() override {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return ToCivilTime(now);
  }

  bool IsElevated() override {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation),
                                 &size) &&
           elevation.TokenIsElevated != 0;
  }

  bool WriteRestorer(const std::string& to, std::string& error_text) override {
    const DWORD error =
        WriteRestorerFile(FilePath(to), FindResource(base::pe::kRestorerRecipeResource, kRcData)
                                            .value_or(std::span<const uint8_t>()));
    if (!error) return true;
    error_text = SystemErrorText(error);
    return false;
  }

  // What WriteRestorer writes: the file its recipe makes from the program's own.
  uint64_t RestorerSize() override {
    return base::pe::RecipeOutputSize(FindResource(base::pe::kRestorerRecipeResource, kRcData)
                                          .value_or(std::span<const uint8_t>()));
  }

  std::optional<VolumeInfo> DescribeVolume(const std::string& path) override {
    // The deepest folder of the path that exists: the game folder may be made yet. A missing
    // drive has none.
    std::wstring folder = FilePath(path);
    while (!IsFolder(folder)) {
      // Up one folder, keeping its separator ("C:\" is a folder, "C:" is not); never up
      // into the "\\?\" or "\\" of an extended or network path.
      const size_t slash =
          folder.size() < 2 ? std::wstring::npos : folder.find_last_of(L"\\/", folder.size() - 2);
      if (slash == std::wstring::npos || (slash < 4 && folder.rfind(L"\\\\", 0) == 0))
        return std::nullopt;
      folder.resize(slash + 1);
    }
    wchar_t root[MAX_PATH * 2];
    ULARGE_INTEGER available{};
    if (!::GetVolumePathNameW(folder.c_str(), root, MAX_PATH * 2) ||
        !::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
      return std::nullopt;
    }
    VolumeInfo info{WideToUtf8(root), available.QuadPart, false};
    DWORD flags = 0;
    wchar_t file_system[MAX_PATH + 1] = {};
    if (::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, file_system,
                                MAX_PATH + 1)) {
      // Vista's NTFS makes hard links without saying so: the flag came with Windows 7.
      constexpr DWORD kSupportsHardLinks = 0x00400000;  // FILE_SUPPORTS_HARD_LINKS
      info.hard_links = (flags & kSupportsHardLinks) || ::lstrcmpiW(file_system, L"NTFS") == 0;
    }
    return info;
  }

  std::vector<FileHolder> ProgramsHolding(const std::string& path,
                                          const std::string& folder) override {
    std::vector<FileHolder> holders = HoldersByRestartManager(FilePath(path));
    return holders.empty() ? ProcessesFrom(Utf8ToWide(folder)) : holders;
  }
};

}  // namespace

OsServices& SystemServices() {
  static Win32OsServices services;
  return services;
}

}  // namespace platform
