#include "app/restorer_handoff.h"

#include "base/folder_text.h"
#include "platform/win32_api.h"

#include <algorithm>
#include <string>

#include "app/unattended.h"
#include "base/ascii.h"
#include "install/atomic_file.h"
#include "install/game_files.h"
#include "install/uninstall_entry.h"
#include "platform/long_path.h"
#include "platform/system_library.h"

namespace app::restorer {
namespace {

using platform::UniqueFile;
using platform::UniqueHandle;

// The internal first switch of the copy: "/RESTORER-HANDOFF=<pipe>,<process>", the values
// of the two inherited handles in decimal. Not in the command line's table: typed by a
// person, it is an unknown switch unless both handles are real.
constexpr std::string_view kHandoffSwitch = "/RESTORER-HANDOFF=";

constexpr DWORD kWaitForRestorerMs = 30000;
constexpr int kDeleteAttempts = 50;  // every 100 ms: 5 s
constexpr DWORD kDeleteRetryMs = 100;

// Digits by hand: std::to_wstring brings printf's formatting code, a tenth of the program.
void AppendDecimal(std::wstring& text, uint64_t value) {
  const size_t at = text.size();
  do {
    text.insert(text.begin() + at, static_cast<wchar_t>(L'0' + value % 10));
    value /= 10;
  } while (value != 0);
}

// The copies' names in the temporary folder: the restorer's name without ".exe", "-", then
// the restorer's process id and ".exe".
std::wstring CopyPrefix() {
  std::wstring name = platform::Utf8ToWide(install::kRestorerName);
  return name.replace(name.size() - 4, 4, L"-");
}

std::wstring BackupFolderOf(const std::string& target_folder) {
  return platform::Utf8ToWide(
      platform::ExtendedLengthPath(install::BackupFolderFor(target_folder)));
}

// Whether the two paths name one folder: the same volume and file index, so that other
// spellings (letter case, short names, "\\?\", links) count as the same folder.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::wstring* paths[] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const UniqueFile folder(::CreateFileW(paths[i]->c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!folder || !::GetFileInformationByHandle(folder.get(), &info[i]) ||
        !(info[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// An inheritable duplicate of a handle of this process; null when it cannot be made.
HANDLE InheritableCopy(HANDLE handle, DWORD access, DWORD options) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, access, TRUE,
                    options);
  return copy;
}

// The handles a started process inherits, and no others: the restorer's own caller may have
// given it inheritable handles, such as the pipes it reads, which must not stay open in the
// copy or in the command processor after the restorer has ended.
struct Inherited {
  HANDLE list[5] = {};
  int count = 0;
  void Add(HANDLE handle) {
    if (handle) list[count++] = handle;
  }
};

// CreateProcessW with `inherited` as the only handles to inherit. Where the list is refused
// (Windows 7 takes no console handles in it), every inheritable handle is inherited instead.
bool StartProcess(const std::wstring& program, std::wstring command, STARTUPINFOW startup,
                  const Inherited& inherited, DWORD flags, const wchar_t* folder,
                  PROCESS_INFORMATION& process) {
  alignas(16) char storage[256];
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage);
  STARTUPINFOEXW extended = {startup, attributes};
  extended.StartupInfo.cb = sizeof extended;
  if (size > 0 && size <= sizeof storage &&
      ::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    const bool started =
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    const_cast<HANDLE*>(inherited.list),
                                    inherited.count * sizeof(HANDLE), nullptr, nullptr) &&
        ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                         flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder,
                         &extended.StartupInfo, &process);
    ::DeleteProcThreadAttributeList(attributes);
    if (started) return true;
  }
  startup.cb = sizeof startup;
  return ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          folder, &startup, &process) != 0;
}

// Reads the four bytes of the exit code; false when the pipe ends first.
bool ReadExitCode(HANDLE pipe, DWORD& code) {
  auto* bytes = reinterpret_cast<char*>(&code);
  DWORD done = 0, read = 0;
  while (done < sizeof code) {
    if (!::ReadFile(pipe, bytes + done, sizeof code - done, &read, nullptr) || read == 0) {
      return false;
    }
    done += read;
  }
  return true;
}

// Lets the copy hold the caller's console or pipes no longer than the restore runs: a
// caller that reads the restorer's output to its end then finishes when the restorer ends.
void ReleaseStandardHandles() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    ::SetStdHandle(which, nullptr);
  }
  ::FreeConsole();
}

// Starts the command processor, hidden, to delete `file` (this program) once this process
// has ended: it first waits on its input, a pipe whose only write end stays here and closes
// with the process. The name is given relative to the file's folder, the command
// processor's working folder, so no path of the user's is parsed by it.
void DeleteAfterExit(const std::wstring& file) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return;
  const UniqueHandle input(read_end);
  ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);  // left open: the end closes it
  const UniqueFile nul(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup = {};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = startup.hStdError = nul ? nul.get() : nullptr;
  Inherited inherited;
  inherited.Add(read_end);
  inherited.Add(startup.hStdOutput);

  std::wstring processor = platform::SystemFolder();
  processor += L"\\cmd.exe";
  // Deletes the file, and twice again after a pause of 1 and 2 s while it is still held.
  std::wstring command = L"\"";
  command += processor;
  command += L"\" /d /q /c \"set /p x=";
  for (const wchar_t* then :
       {L" & ping -n 2 127.0.0.1 >nul", L" & ping -n 3 127.0.0.1 >nul", L"\""}) {
    command += L" & del /f /q ";
    command += file.c_str() + file.find_last_of(L'\\') + 1;
    command += then;
  }
  PROCESS_INFORMATION process;
  if (StartProcess(processor, command, startup, inherited, CREATE_NO_WINDOW,
                   base::ParentOf(file).c_str(), process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
}

// Deletes `file`, retrying while Windows still holds an ended program's file.
bool DeleteWithRetries(const std::wstring& file) {
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    if (::DeleteFileW(file.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    ::Sleep(kDeleteRetryMs);
  }
  return false;
}

// A handle's value written in decimal; null when it is not a number.
HANDLE ParseHandle(std::string_view text) {
  uintptr_t value = 0;
  for (const char c : text) {
    if (!base::IsAsciiDigit(c)) return nullptr;
    value = value * 10 + static_cast<uintptr_t>(c - '0');
  }
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

std::optional<int> RunFromTemporaryCopy(const command_line::ParseResult& parsed,
                                        std::string_view arguments, platform::OsServices& os) {
  const std::optional<std::string> target = unattended::RestoreTarget(parsed, os);
  const std::wstring self = platform::ProgramPath();
  if (!target || !SameFolder(base::ParentOf(self), BackupFolderOf(*target))) return std::nullopt;

  // The copy, in the system's temporary folder; copies that earlier hand-overs left there
  // go first (a running one stays).
  std::wstring copy(MAX_PATH + 1, L'\0');
  copy.resize(::GetTempPathW(MAX_PATH + 1, copy.data()));
  if (copy.empty() || copy.size() > MAX_PATH) return std::nullopt;
  const size_t folder_end = copy.size();
  copy += CopyPrefix();
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((copy + L"*.exe").c_str(), &found);
  for (bool more = search != INVALID_HANDLE_VALUE; more; more = ::FindNextFileW(search, &found)) {
    ::DeleteFileW(copy.substr(0, folder_end).append(found.cFileName).c_str());
  }
  if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
  AppendDecimal(copy, ::GetCurrentProcessId());
  copy += L".exe";
  if (!::CopyFileW(self.c_str(), copy.c_str(), FALSE)) return std::nullopt;

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ::CreatePipe(&read_end, &write_end, &inherit, 0);
  const UniqueHandle exit_code(read_end);
  UniqueHandle copy_writes(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const UniqueHandle me(
      InheritableCopy(::GetCurrentProcess(), SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, 0));
  // The copy writes where the restorer would: its standard handles (a console, a file or a
  // pipe its caller reads), else the console of the restorer's caller, found through it.
  STARTUPINFOW startup = {};
  Inherited inherited;
  inherited.Add(write_end);
  inherited.Add(me.get());
  UniqueHandle standard[3];
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE handle = ::GetStdHandle(which[i]);
    if (handle && handle != INVALID_HANDLE_VALUE) {
      standard[i].reset(InheritableCopy(handle, 0, DUPLICATE_SAME_ACCESS));
    }
    inherited.Add(standard[i].get());
  }
  if (inherited.count > 2) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = standard[0].get();
    startup.hStdOutput = standard[1].get();
    startup.hStdError = standard[2].get();
  } else {
    ::AttachConsole(ATTACH_PARENT_PROCESS);
  }

  std::wstring command = L"\"";
  command += copy;
  command += L"\" ";
  command += platform::Utf8ToWide(kHandoffSwitch);
  AppendDecimal(command, reinterpret_cast<uintptr_t>(write_end));
  command += L',';
  AppendDecimal(command, reinterpret_cast<uintptr_t>(me.get()));
  command += L' ';
  command += platform::Utf8ToWide(arguments);
  PROCESS_INFORMATION process;
  if (!read_end || !me || !StartProcess(copy, command, startup, inherited, 0, nullptr, process)) {
    ::DeleteFileW(copy.c_str());
    return std::nullopt;
  }
  const UniqueHandle child(process.hProcess);
  ::CloseHandle(process.hThread);
  copy_writes.reset();  // the copy's end alone keeps the pipe open now

  DWORD code = 0;
  if (ReadExitCode(read_end, code)) return static_cast<int>(code);
  // The copy ended without reporting (it was killed): the restore did not finish.
  ::WaitForSingleObject(child.get(), kWaitForRestorerMs);
  return command_line::kExitFailed;
}

std::optional<Handoff> Handoff::Take(std::string_view arguments, std::string_view& rest) {
  if (!arguments.starts_with(kHandoffSwitch)) return std::nullopt;
  const size_t end = std::min(arguments.find(' '), arguments.size());
  const std::string_view value =
      arguments.substr(kHandoffSwitch.size(), end - kHandoffSwitch.size());
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const HANDLE pipe = ParseHandle(value.substr(0, comma));
  const HANDLE process = ParseHandle(value.substr(comma + 1));
  // Only handles this program really inherited: a pipe, and a process.
  if (::GetFileType(pipe) != FILE_TYPE_PIPE || ::GetProcessId(process) == 0) return std::nullopt;
  rest = arguments.substr(std::min(end + 1, arguments.size()));
  return Handoff(UniqueHandle(pipe), UniqueHandle(process));
}

void Handoff::Prepare(const std::optional<std::string>& target_folder) {
  std::wstring restorer(32768, L'\0');
  DWORD length = static_cast<DWORD>(restorer.size());
  if (!target_folder ||
      !::QueryFullProcessImageNameW(restorer_process_.get(), 0, restorer.data(), &length)) {
    return;
  }
  restorer.resize(length);
  std::wstring backup = BackupFolderOf(*target_folder);
  if (!SameFolder(base::ParentOf(restorer), backup)) return;
  restorer_file_ = std::move(restorer);
  backup_folder_ = std::move(backup);
}

void Handoff::Finish(int exit_code) {
  const DWORD code = static_cast<DWORD>(exit_code);
  DWORD written = 0;
  ::WriteFile(pipe_.get(), &code, sizeof code, &written, nullptr);
  pipe_.reset();
  ReleaseStandardHandles();

  const std::wstring self = platform::ProgramPath();
  // Out of the restorer's working folder, which may be the backup folder.
  ::SetCurrentDirectoryW(base::ParentOf(self).c_str());
  if (exit_code == command_line::kExitDone && !restorer_file_.empty() &&
      ::WaitForSingleObject(restorer_process_.get(), kWaitForRestorerMs) == WAIT_OBJECT_0 &&
      DeleteWithRetries(restorer_file_)) {
    ::DeleteFileW(
        platform::Utf8ToWide(install::PartialNameFor(platform::WideToUtf8(restorer_file_)))
            .c_str());
    ::RemoveDirectoryW(backup_folder_.c_str());  // only when empty
  }
  restorer_process_.reset();
  DeleteAfterExit(self);
}

}  // namespace app::restorer
