// The restorer: a copy of the running program without its payloads (WriteRestorer against
// the real resource update of Windows), and the real installer's restorer undoing a
// command-line installation as the uninstall entry's command starts it, removing itself and
// the backup folder afterwards, and handing a failure's exit code to its caller.
#include "install/game_files.h"
#include "win32/install_support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "install/uninstall_entry.h"
#include "platform/os_services.h"
#include "support/zip_test_support.h"

namespace install_test {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kBackupFolderName[] = L"Instalace-1080-4K-zaloha";
constexpr wchar_t kImportedKey[] = L"Software\\EA Sports\\NHL 09";
constexpr wchar_t kImportedKeyParent[] = L"Software\\EA Sports";

std::wstring Wide(const std::string& text) {
  return platform::Utf8ToWide(text);
}

std::wstring OwnFolder() {
  wchar_t self[MAX_PATH];
  const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  return path.substr(0, path.find_last_of(L'\\'));
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Which of the named RCDATA resources the program file holds, and the bytes of one.
struct ProgramResources {
  bool loaded = false, has_1080 = false, has_4k = false, has_layout = false;
  std::string small;
};

ProgramResources ResourcesOf(const std::wstring& program) {
  ProgramResources found;
  const HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return found;
  found.loaded = true;
  found.has_1080 = FindResourceW(module, L"1080", RT_RCDATA) != nullptr;
  found.has_4k = FindResourceW(module, L"4K", RT_RCDATA) != nullptr;
  found.has_layout = FindResourceW(module, L"TFORM1", RT_RCDATA) != nullptr;
  if (const HRSRC small = FindResourceW(module, L"SMALL", RT_RCDATA)) {
    found.small.assign(static_cast<const char*>(LockResource(LoadResource(module, small))),
                       SizeofResource(module, small));
  }
  FreeLibrary(module);
  return found;
}

// Runs a command line as Programs and Features or a package client does (CreateProcessW
// parses it), with standard output and error going to `output`; the exit code, or nullopt
// when it does not end within two minutes.
std::optional<DWORD> RunCommand(std::wstring command, const std::wstring& output) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const platform::UniqueFile out(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = out.get();
  PROCESS_INFORMATION process = {};
  if (!out || !CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process)) {
    ADD_FAILURE() << "cannot start " << platform::WideToUtf8(command);
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  const platform::UniqueHandle owner(process.hProcess);
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    ADD_FAILURE() << platform::WideToUtf8(command) << " did not end within 120 s";
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

std::wstring Quoted(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

// --- WriteRestorer -------------------------------------------------------------------------

// This test program carries the two sample payloads and the small resource "SMALL", as the
// installer carries its payloads beside its other resources.
TEST(RestorerCopy, CarriesEveryResourceButThePayloadsAndStillRuns) {
  zip_test::ScratchFolder scratch;
  const std::string copy = scratch.Path("obnova.exe");
  std::string error;
  // A file that stands there is replaced.
  ASSERT_TRUE(WriteWholeFile(Wide(copy), "left behind"));
  ASSERT_TRUE(platform::SystemServices().WriteRestorer(copy, error)) << error;

  wchar_t self[MAX_PATH];
  const std::wstring own(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const ProgramResources before = ResourcesOf(own), after = ResourcesOf(Wide(copy));
  ASSERT_TRUE(before.has_1080 && before.has_4k && !before.small.empty());
  ASSERT_TRUE(after.loaded);
  EXPECT_FALSE(after.has_1080);
  EXPECT_FALSE(after.has_4k);
  EXPECT_EQ(after.small, before.small);
  std::cout << "unit_tests.exe " << FileSize(own) << " bytes, its restorer copy "
            << FileSize(Wide(copy)) << " bytes\n";
  EXPECT_LT(FileSize(Wide(copy)), FileSize(own) - 17'000'000);  // the payloads are 18 MB
  // What the free-space check counts for the restorer is exactly what it takes on the disk.
  EXPECT_EQ(platform::SystemServices().RestorerSize(), FileSize(Wide(copy)));

  // The copy is a working program: it lists its tests and ends with 0.
  EXPECT_EQ(RunCommand(Quoted(Wide(copy)) + L" --gtest_list_tests --gtest_filter=RestorerCopy.*",
                       Wide(scratch.Path("list.txt"))),
            0u);
  EXPECT_NE(ReadWholeFile(Wide(scratch.Path("list.txt"))).value_or("").find("RestorerCopy."),
            std::string::npos);

  // Again over the first copy; then into a folder that does not exist, which fails and
  // leaves nothing.
  ASSERT_TRUE(platform::SystemServices().WriteRestorer(copy, error)) << error;
  const std::string nowhere = scratch.Path("no such folder\\obnova.exe");
  error.clear();
  EXPECT_FALSE(platform::SystemServices().WriteRestorer(nowhere, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(PathExists(Wide(scratch.Path("no such folder"))));
}

// --- The installer's restorer -------------------------------------------------------------

// TMP and TEMP of this process (and so of the programs it starts) point at a folder of the
// test's own while it runs.
class TemporaryFolders {
 public:
  explicit TemporaryFolders(const std::wstring& folder)
      : old_tmp_(Environment(L"TMP")), old_temp_(Environment(L"TEMP")) {
    CreateDirectoryW(folder.c_str(), nullptr);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
  }
  ~TemporaryFolders() {
    SetEnvironmentVariableW(L"TMP", old_tmp_.empty() ? nullptr : old_tmp_.c_str());
    SetEnvironmentVariableW(L"TEMP", old_temp_.empty() ? nullptr : old_temp_.c_str());
  }
  TemporaryFolders(const TemporaryFolders&) = delete;
  TemporaryFolders& operator=(const TemporaryFolders&) = delete;

 private:
  std::wstring old_tmp_, old_temp_;
};

bool AnyFileLike(const std::wstring& pattern) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

std::optional<std::wstring> RegistryText(const std::string& key, const wchar_t* name) {
  wchar_t text[2048];
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, Wide(key).c_str(), name, RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text);
}

bool KeyExists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

// A command-line installation of the real installer keeps the originals and registers the
// entry; its QuietUninstallString, run as a client runs it, undoes the installation from the
// restorer in the backup folder: 4 while a game file is held (everything kept), then 0, and
// afterwards the restorer, the backup folder, the entry and the restorer's copy in the
// temporary folder are gone.
TEST(RestorerUnderWine, UndoesTheInstallationAndRemovesItself) {
  zip_test::ScratchFolder scratch;
  const std::wstring game = Wide(scratch.Path("Hry\\Hokejová liga"));
  const std::wstring temp = Wide(scratch.Path("temp"));
  const std::wstring backup = game + L"\\" + kBackupFolderName;
  const std::wstring restorer = backup + L"\\" + Wide(install::kRestorerName);
  const std::string entry = install::uninstall::EntryKeyFor(scratch.Path("Hry\\Hokejová liga\\"));
  RegDeleteTreeW(HKEY_CURRENT_USER, kImportedKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kImportedKeyParent);
  ASSERT_TRUE(CreateDirectoryW(Wide(scratch.Path("Hry")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(game.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((game + L"\\preload").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(game + L"\\nhl2009.exe", "the original game"));
  ASSERT_TRUE(WriteWholeFile(game + L"\\preload\\fmisc.viv", "the original archive"));
  TemporaryFolders temporary(temp);

  const std::wstring installer = OwnFolder() + L"\\..\\Instalace-1080-4K.exe";
  ASSERT_TRUE(PathExists(installer));
  const std::wstring out = Wide(scratch.Path("out.txt"));
  ASSERT_EQ(RunCommand(Quoted(installer) + L" /VERYSILENT \"/DIR=" + game + L"\" /RES=1080", out),
            0u)
      << ReadWholeFile(out).value_or("");
  // The registry editor and the batch script run on their own: their work is done before
  // the restore starts, so that they do not write after it.
  EXPECT_TRUE(WaitUntil(30s, [&] { return PathExists(game + L"\\install-marker.txt"); }));
  EXPECT_TRUE(WaitUntil(30s, [&] { return KeyExists(kImportedKey); }));

  // The restorer: the installer without its payloads.
  const ProgramResources resources = ResourcesOf(restorer);
  ASSERT_TRUE(resources.loaded);
  EXPECT_FALSE(resources.has_1080);
  EXPECT_FALSE(resources.has_4k);
  EXPECT_TRUE(resources.has_layout);
  std::cout << "installer " << FileSize(installer) << " bytes, restorer " << FileSize(restorer)
            << " bytes\n";
  EXPECT_LT(FileSize(restorer), 500'000u);
  const std::optional<std::wstring> quiet = RegistryText(entry, L"QuietUninstallString");
  ASSERT_EQ(quiet, Quoted(restorer) + L" /RESTORE /VERYSILENT /DIR=" + Quoted(game));

  // It starts on its own and answers like the installer.
  EXPECT_EQ(RunCommand(Quoted(restorer) + L" /?", out), 0u);
  EXPECT_NE(ReadWholeFile(out).value_or("").find("Instalace 1080 / 4K: the command line"),
            std::string::npos);
  EXPECT_EQ(RunCommand(Quoted(restorer) + L" /RESTORE /VERYSILENT \"/DIR=" + temp + L"\"", out),
            3u);

  {
    // The game is running: its executable cannot be put back.
    const platform::UniqueFile held(CreateFileW((game + L"\\nhl2009.exe").c_str(), GENERIC_READ, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(RunCommand(*quiet, out), 4u);
  }
  EXPECT_TRUE(PathExists(restorer));
  EXPECT_TRUE(PathExists(backup + L"\\zaloha.txt"));
  EXPECT_TRUE(RegistryText(entry, L"UninstallString"));

  EXPECT_EQ(RunCommand(*quiet, out), 0u) << ReadWholeFile(out).value_or("");
  EXPECT_EQ(ReadWholeFile(game + L"\\nhl2009.exe"), "the original game");
  EXPECT_EQ(ReadWholeFile(game + L"\\preload\\fmisc.viv"), "the original archive");
  EXPECT_FALSE(PathExists(game + L"\\NHL 09.reg"));
  EXPECT_FALSE(KeyExists(Wide(entry)));
  EXPECT_TRUE(WaitUntil(30s, [&] { return !PathExists(backup); })) << "the backup folder stays";
  EXPECT_TRUE(WaitUntil(30s, [&] {
    return !AnyFileLike(temp + L"\\Instalace-1080-4K-obnova-*.exe");
  })) << "the restorer's copy stays in the temporary folder";

  RegDeleteTreeW(HKEY_CURRENT_USER, Wide(entry).c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, kImportedKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kImportedKeyParent);
}

}  // namespace
}  // namespace install_test
