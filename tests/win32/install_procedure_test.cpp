// The installation procedure as the real program runs it: the sample payloads linked into
// this test program, the Win32 services, the real registry editor and command processor.
#include "win32/install_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "install/installer.h"
#include "platform/os_services.h"
#include "support/install_recording_services.h"
#include "support/zip_test_support.h"

namespace install_test {
namespace {

using namespace std::chrono_literals;

struct Timestamp {
  WORD year, month, day, hour, minute, second;
};

struct MemberFacts {
  const char* name;
  uint64_t size_1080, size_4k;
  Timestamp time_1080, time_4k;
};

// The sample payloads' members in archive order, with their sizes and stored timestamps.
constexpr MemberFacts kMembers[] = {
    {"fmisc.viv", 517'585, 57'309, {2017, 10, 11, 20, 37, 54}, {2017, 10, 11, 22, 56, 26}},
    {"nhl2009.exe", 35'788'048, 35'788'048, {2017, 10, 11, 20, 28, 42}, {2017, 10, 11, 22, 56, 52}},
    {"NHL 09.reg", 814, 814, {2017, 10, 10, 20, 58, 30}, {2017, 10, 10, 20, 58, 30}},
    {"sgsm4.cfg", 150, 150, {2017, 10, 11, 20, 38, 4}, {2017, 10, 11, 22, 55, 54}},
    {"genbhnhl.exe", 40'960, 40'960, {2026, 10, 4, 8, 57, 18}, {2026, 10, 4, 8, 57, 18}},
    {"gfxpak.exe", 339'968, 339'968, {2026, 9, 18, 14, 42, 42}, {2026, 9, 18, 14, 42, 42}},
    {"IMPBIG.EXE", 77'824, 77'824, {2026, 10, 4, 8, 57, 18}, {2026, 10, 4, 8, 57, 18}},
    {"BHimport26.bat", 3'337, 3'337, {2026, 10, 21, 7, 42, 36}, {2026, 10, 21, 7, 42, 36}},
};

// What the sample "NHL 09.reg" sets under HKEY_CURRENT_USER.
constexpr wchar_t kImportedKey[] = L"Software\\EA Sports\\NHL 09";
constexpr wchar_t kImportedKeyParent[] = L"Software\\EA Sports";
constexpr wchar_t kChatName[] = L"Hokejov\u00e1 liga \u010c\u00e1slav";
constexpr DWORD kGraphicsMode = 2;
// The sample batch script writes this into its working folder.
constexpr wchar_t kMarkerName[] = L"install-marker.txt";

std::wstring TemporaryArchivePath() {
  std::wstring temp = Environment(L"TEMP");
  if (temp.empty()) temp = Environment(L"TMP");
  if (temp.empty() || temp.back() != L'\\') temp += L'\\';
  return temp + L"nhl_install_temp.zip";
}

std::string WindowsFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
  return platform::WideToUtf8(std::wstring(buffer, length));
}

// A folder of this name, with blanks and Czech letters as a player's folders may have, in a
// fresh scratch folder; UTF-8, without a trailing separator.
std::string NamedFolder(zip_test::ScratchFolder& scratch, const std::string& name) {
  const std::string folder = scratch.Path(name);
  EXPECT_TRUE(scratch.os().CreateFolderWithParents(folder)) << folder;
  return folder;
}

std::optional<std::string> Install(RecordingServices& os, const std::string& folder_text,
                                   const std::string& payload) {
  try {
    install::RozbalZipAInstaluj(os, folder_text, payload);
    return std::nullopt;
  } catch (const Exception& e) {
    return e.Message();
  }
}

// The file's last-write time as local time, by the time-zone rules of its own date.
std::optional<SYSTEMTIME> LocalLastWriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc)) return std::nullopt;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  return local;
}

// The member's file: its size, its only attribute "archive" and its stored time.
void ExpectMemberFile(const std::wstring& path, uint64_t size, const Timestamp& time) {
  SCOPED_TRACE(platform::WideToUtf8(path));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, size);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  const std::optional<SYSTEMTIME> local = LocalLastWriteTime(path);
  ASSERT_TRUE(local);
  EXPECT_EQ(
      (std::vector<WORD>{local->wYear, local->wMonth, local->wDay, local->wHour, local->wMinute,
                         local->wSecond}),
      (std::vector<WORD>{time.year, time.month, time.day, time.hour, time.minute, time.second}));
}

void DeleteImportedValues() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kImportedKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kImportedKeyParent);  // only when nothing else is in it
}

// Removes what the registry editor imports, before the test and after it.
struct ImportedValuesCleanup {
  ImportedValuesCleanup() { DeleteImportedValues(); }
  ~ImportedValuesCleanup() { DeleteImportedValues(); }
};

bool ImportedValuesPresent() {
  wchar_t chat[128] = {};
  DWORD chat_size = sizeof chat;
  DWORD mode = 0, mode_size = sizeof mode;
  return RegGetValueW(HKEY_CURRENT_USER, kImportedKey, L"ChatName", RRF_RT_REG_SZ, nullptr, chat,
                      &chat_size) == ERROR_SUCCESS &&
         std::wstring(chat) == kChatName &&
         RegGetValueW(HKEY_CURRENT_USER, kImportedKey, L"GraphicsMode", RRF_RT_REG_DWORD, nullptr,
                      &mode, &mode_size) == ERROR_SUCCESS &&
         mode == kGraphicsMode;
}

// Text as the command processor writes it into a file: in the OEM code page on Windows, in
// the ANSI code page under Wine; letters outside it are replaced by their nearest kin.
std::string CodePageText(UINT code_page, const std::wstring& text) {
  const int size = WideCharToMultiByte(code_page, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(code_page, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// "1080" and then "4K" into a new folder whose name has blanks and Czech letters: all eight
// files with their times and attributes, "fmisc.viv" in preload (replaced by the second run),
// no temporary archive, the registry file imported, the batch script run in the folder.
TEST(InstallationUnderWine, SamplePayloadsOneAfterTheOther) {
  ImportedValuesCleanup cleanup;
  zip_test::ScratchFolder scratch;
  const std::string folder = NamedFolder(scratch, "Hokejov\u00e1 liga \u010c\u00e1slav");
  TemporaryFolderOverride temporary(platform::Utf8ToWide(folder) + L"\\Do\u010dasn\u00e9 soubory");
  const std::string folder_text = folder + "\\NHL 09 hra";
  const std::wstring target = platform::Utf8ToWide(folder_text) + L"\\";
  const std::wstring marker = target + kMarkerName;

  for (const std::string payload : {"1080", "4K"}) {
    SCOPED_TRACE(payload);
    const bool uhd = payload == "4K";
    DeleteImportedValues();
    DeleteFileW(marker.c_str());
    RecordingServices os(platform::SystemServices());

    ASSERT_EQ(Install(os, folder_text, payload), std::nullopt);

    for (const MemberFacts& m : kMembers) {
      const bool game_data = std::string(m.name) == "fmisc.viv";
      ExpectMemberFile(target + (game_data ? L"preload\\" : L"") + platform::Utf8ToWide(m.name),
                       uhd ? m.size_4k : m.size_1080, uhd ? m.time_4k : m.time_1080);
    }
    EXPECT_FALSE(PathExists(target + L"fmisc.viv"));
    EXPECT_FALSE(PathExists(TemporaryArchivePath()));
    const std::string target_utf8 = platform::WideToUtf8(target);
    EXPECT_EQ(
        os.events,
        (std::vector<std::string>{
            "open|" + WindowsFolder() + "\\regedit.exe|/s \"" + target_utf8 + "NHL 09.reg\"||0",
            "sleep 300", "open|" + target_utf8 + "BHimport26.bat||" + target_utf8 + "|1"}));

    // The batch script ran in the target folder: its marker names that folder and the
    // payload whose display configuration lies beside it.
    std::vector<std::string> expected_markers;
    for (UINT code_page : {CP_OEMCP, CP_ACP}) {
      expected_markers.push_back(
          "folder=" + CodePageText(code_page, platform::Utf8ToWide(folder_text)) +
          "\r\npayload=" + payload + "\r\n");
    }
    EXPECT_TRUE(WaitUntil(30s,
                          [&] {
                            return std::find(expected_markers.begin(), expected_markers.end(),
                                             ReadWholeFile(marker).value_or("")) !=
                                   expected_markers.end();
                          }))
        << "marker: " << testing::PrintToString(ReadWholeFile(marker).value_or("(none)"))
        << "\nexpected: " << testing::PrintToString(expected_markers);
    EXPECT_TRUE(WaitUntil(30s, ImportedValuesPresent)) << "registry values not imported";
  }
}

// Runs install_holdfile, which keeps a file open without sharing until Stop().
class HeldFile {
 public:
  // With `program`, that copy of the helper holds the file (a running game's executable);
  // with `let_go_ms`, the helper lets go of it by itself after that time.
  explicit HeldFile(const std::wstring& path, std::wstring program = L"", DWORD let_go_ms = 0) {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring ready_name = L"instalace-holdfile-ready-" + suffix;
    const std::wstring stop_name = L"instalace-holdfile-stop-" + suffix;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    stop_ = CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str());
    wchar_t self[MAX_PATH];
    std::wstring helper(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    helper = helper.substr(0, helper.find_last_of(L'\\') + 1) + L"install_holdfile.exe";
    if (!program.empty()) {
      if (!CopyFileW(helper.c_str(), program.c_str(), FALSE)) return;
      helper = program;
    }
    std::wstring command =
        L"\"" + helper + L"\" \"" + path + L"\" " + ready_name + L" " + stop_name;
    if (let_go_ms) command += L" " + std::to_wstring(let_go_ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process_)) {
      return;
    }
    CloseHandle(process_.hThread);
    const HANDLE either[] = {ready_, process_.hProcess};
    held_ = WaitForMultipleObjects(2, either, FALSE, 20000) == WAIT_OBJECT_0;
  }
  ~HeldFile() {
    Stop();
    CloseHandle(ready_);
    CloseHandle(stop_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return held_; }
  DWORD process_id() const { return process_.dwProcessId; }

  void Stop() {
    if (!process_.hProcess) return;
    SetEvent(stop_);
    if (WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0) {
      TerminateProcess(process_.hProcess, 1);
    }
    CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
  }

 private:
  HANDLE ready_ = nullptr, stop_ = nullptr;
  PROCESS_INFORMATION process_ = {};
  bool held_ = false;
};

// An extraction stopped at "nhl2009.exe": the error names it, "fmisc.viv" before it is
// complete, the old game executable is untouched, the later members are absent, the
// temporary archive is gone and nothing ran after the extraction.
// The names in a folder, sorted.
std::vector<std::wstring> FolderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The installation failed at the game's executable and took back all it did: the folder
// holds what it held before (`names_before`), the executable its old content.
void ExpectStoppedAtGameExecutable(const std::optional<std::string>& error,
                                   const RecordingServices& os, const std::wstring& target,
                                   const std::vector<std::wstring>& names_before,
                                   const std::vector<std::string>& reasons = {""}) {
  const std::string unable =
      "Unable to create file \"" + platform::WideToUtf8(target) + "nhl2009.exe\"";
  EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](const std::string& why) {
    return error == unable + why;
  })) << error.value_or("(no error)");
  EXPECT_EQ(ReadWholeFile(target + L"nhl2009.exe"), "the game of an earlier version");
  EXPECT_EQ(FolderNames(target), names_before);
  EXPECT_FALSE(PathExists(TemporaryArchivePath()));
  EXPECT_TRUE(os.events.empty());
}

TEST(InstallationUnderWine, GameRunningStopsTheExtraction) {
  zip_test::ScratchFolder scratch;
  const std::string folder = NamedFolder(scratch, "Hra b\u011b\u017e\u00ed");
  TemporaryFolderOverride temporary(platform::Utf8ToWide(folder) + L"\\Do\u010dasn\u00e9 soubory");
  const std::wstring target = platform::Utf8ToWide(folder) + L"\\";
  ASSERT_TRUE(WriteWholeFile(target + L"nhl2009.exe", "the game of an earlier version"));
  HeldFile game(target + L"nhl2009.exe");
  ASSERT_TRUE(game.held()) << "install_holdfile did not open the file";
  const std::vector<std::wstring> names_before = FolderNames(target);

  RecordingServices os(platform::SystemServices());
  const std::optional<std::string> error = Install(os, folder, "1080");
  const std::string process = std::to_string(game.process_id());
  game.Stop();
  // Restart Manager names the holder on Windows; this Wine's names no one, and the holder
  // runs from elsewhere than the game folder.
  ExpectStoppedAtGameExecutable(
      error, os, target, names_before,
      {": it is in use by install_holdfile.exe (process " + process + "). Close it and try again.",
       ": it is in use by another program. Close it and try again."});
}

// The game running from the game folder: its executable is mapped, so Windows will not
// delete any name of it. The installation stops before it makes one, names the program,
// and leaves the folder exactly as it was (no kept copy, second name or staged file).
TEST(InstallationUnderWine, RunningGameIsNamedAndNothingIsLeft) {
  zip_test::ScratchFolder scratch;
  const std::string folder = NamedFolder(scratch, "Hra b\u011b\u017e\u00ed");
  TemporaryFolderOverride temporary(platform::Utf8ToWide(folder) + L"\\Do\u010dasn\u00e9 soubory");
  const std::wstring target = platform::Utf8ToWide(folder) + L"\\";
  ASSERT_TRUE(WriteWholeFile(target + L"hra.dat", "what the game holds"));
  HeldFile game(target + L"hra.dat", target + L"nhl2009.exe");
  ASSERT_TRUE(game.held()) << "the game did not start";
  const std::string running = ReadWholeFile(target + L"nhl2009.exe").value_or("");
  const std::vector<std::wstring> names_before = FolderNames(target);

  RecordingServices os(platform::SystemServices());
  const std::optional<std::string> error = Install(os, folder, "1080");
  const std::vector<std::wstring> names_after = FolderNames(target);
  const std::string process = std::to_string(game.process_id());
  game.Stop();
  EXPECT_EQ(error, "Unable to create file \"" + platform::WideToUtf8(target) +
                       "nhl2009.exe\": it is in use by nhl2009.exe (process " + process +
                       "). Close it and try again.");
  EXPECT_EQ(names_after, names_before);
  EXPECT_EQ(ReadWholeFile(target + L"nhl2009.exe"), running);
  EXPECT_FALSE(PathExists(TemporaryArchivePath()));
  EXPECT_TRUE(os.events.empty());
}

// A member's file held for a moment without sharing (as a virus scanner holds a file it has
// just seen written) is waited for: the hold ends after a second and the installation
// succeeds.
TEST(InstallationUnderWine, AHoldOfASecondIsWaitedOut) {
  zip_test::ScratchFolder scratch;
  const std::string folder = NamedFolder(scratch, "Hra na chvíli držená");
  TemporaryFolderOverride temporary(platform::Utf8ToWide(folder) + L"\\Do\u010dasn\u00e9 soubory");
  const std::wstring target = platform::Utf8ToWide(folder) + L"\\";
  ASSERT_TRUE(WriteWholeFile(target + L"sgsm4.cfg", "RenderWidth 1024"));
  HeldFile scanner(target + L"sgsm4.cfg", L"", 1000);
  ASSERT_TRUE(scanner.held());

  RecordingServices os(platform::SystemServices());
  ImportedValuesCleanup imported;
  EXPECT_EQ(Install(os, folder, "1080"), std::nullopt);
  ExpectMemberFile(target + L"sgsm4.cfg", 150, {2017, 10, 11, 20, 38, 4});
  // What the installation started ends before the folder goes.
  EXPECT_TRUE(WaitUntil(30s, [&] { return PathExists(target + kMarkerName); }));
  EXPECT_TRUE(WaitUntil(30s, ImportedValuesPresent));
}

// Whether a read-only file in `folder` resists being overwritten here (not so for root under
// Wine). The probe file goes again.
bool ReadOnlyFilesHold(const std::wstring& folder) {
  const std::wstring probe = folder + L"probe.txt";
  if (!WriteWholeFile(probe, "probe")) return false;
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
  const bool holds = !WriteWholeFile(probe, "overwritten");
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(probe.c_str());
  return holds;
}

// Needs a Wine that does not run as root: root may overwrite read-only files there. The
// unprivileged run in tests/wine runs this test on purpose; elsewhere it may skip.
TEST(InstallationUnderWine, ReadOnlyGameExecutableStopsTheExtraction) {
  zip_test::ScratchFolder scratch;
  const std::string folder = NamedFolder(scratch, "Jen pro \u010dten\u00ed");
  TemporaryFolderOverride temporary(platform::Utf8ToWide(folder) + L"\\Do\u010dasn\u00e9 soubory");
  const std::wstring target = platform::Utf8ToWide(folder) + L"\\";
  if (!ReadOnlyFilesHold(target)) {
    GTEST_SKIP() << "read-only files are writable for this user (Wine as root)";
  }
  ASSERT_TRUE(WriteWholeFile(target + L"nhl2009.exe", "the game of an earlier version"));
  SetFileAttributesW((target + L"nhl2009.exe").c_str(), FILE_ATTRIBUTE_READONLY);
  const std::vector<std::wstring> names_before = FolderNames(target);

  RecordingServices os(platform::SystemServices());
  ExpectStoppedAtGameExecutable(Install(os, folder, "1080"), os, target, names_before);
}

// A read-only game file that the payload replaces stops the installation at that file, and
// it keeps its content and its read-only attribute: the second name the run gave it (a hard
// link shares attributes) was taken away without clearing them. Needs a Wine that does not
// run as root, like the test above.
TEST(InstallationUnderWine, ReadOnlyMemberFileStopsTheInstallationAndStaysReadOnly) {
  zip_test::ScratchFolder scratch;
  const std::string folder = NamedFolder(scratch, "Hra jen pro \u010dten\u00ed");
  TemporaryFolderOverride temporary(platform::Utf8ToWide(folder) + L"\\Do\u010dasn\u00e9 soubory");
  const std::wstring target = platform::Utf8ToWide(folder) + L"\\";
  if (!ReadOnlyFilesHold(target)) {
    GTEST_SKIP() << "read-only files are writable for this user (Wine as root)";
  }
  ASSERT_TRUE(WriteWholeFile(target + L"nhl2009.exe", "the game"));
  ASSERT_TRUE(WriteWholeFile(target + L"sgsm4.cfg", "RenderWidth 1024"));
  SetFileAttributesW((target + L"sgsm4.cfg").c_str(), FILE_ATTRIBUTE_READONLY);
  const std::vector<std::wstring> names_before = FolderNames(target);

  RecordingServices os(platform::SystemServices());
  EXPECT_EQ(Install(os, folder, "1080"),
            "Unable to create file \"" + platform::WideToUtf8(target) + "sgsm4.cfg\"");
  EXPECT_EQ(FolderNames(target), names_before);
  EXPECT_EQ(ReadWholeFile(target + L"sgsm4.cfg"), "RenderWidth 1024");
  EXPECT_EQ(ReadWholeFile(target + L"nhl2009.exe"), "the game");
  EXPECT_NE(GetFileAttributesW((target + L"sgsm4.cfg").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  SetFileAttributesW((target + L"sgsm4.cfg").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A drive letter that does not exist: the folder cannot be created, and the extraction's
// first file fails.
TEST(InstallationUnderWine, MissingDriveFailsAtTheFirstMember) {
  const DWORD drives = GetLogicalDrives();
  char letter = 'Q';
  while (letter < 'Z' && (drives & (1u << (letter - 'A')))) ++letter;
  ASSERT_LT(letter, 'Z') << "no free drive letter";
  const std::string folder_text = std::string(1, letter) + ":\\Hry\\Hokejov\u00e1 liga";
  zip_test::ScratchFolder scratch;
  TemporaryFolderOverride temporary(
      platform::Utf8ToWide(scratch.Path("Do\u010dasn\u00e9 soubory")));

  RecordingServices os(platform::SystemServices());
  EXPECT_EQ(Install(os, folder_text, "1080"),
            "Unable to create file \"" + folder_text + "\\fmisc.viv\"");
  EXPECT_FALSE(PathExists(TemporaryArchivePath()));
  EXPECT_TRUE(os.events.empty());
}

}  // namespace
}  // namespace install_test
