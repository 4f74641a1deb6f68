// What only the Win32 services do: sharing modes, the real registry, the program's own
// resources, the process environment, UTC on disk, the extended-length form, shell
// launches, and the owning handle wrappers.
#include "platform/win32_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/long_path.h"
#include "platform/os_services.h"
#include "platform/system_library.h"
#include "platform/win32_handles.h"
#include "support/platform_test_folder.h"

namespace {

using platform::OsServices;
using platform::Utf8ToWide;
using platform::WideToUtf8;

// Checks the platform services from both sides: a test acts through OsServices and confirms the
// result with a direct Win32 call, or sets up the state directly and reads it through the service.
// This fixture gives each file test a folder of its own under TEMP, made in SetUp and removed in
// TearDown. RegistryTest does the same with a key under HKEY_CURRENT_USER, and the remaining tests
// need neither.
class Win32ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto temp = os_.GetEnvironmentVariable("TEMP");
    ASSERT_TRUE(temp.has_value());
    // The process id keeps parallel runs apart, and the counter keeps the tests of one run apart:
    // the first folder ends in -1, the second in -2.
    static int counter = 0;
    base_ = *temp + "\\win32-services-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    ASSERT_TRUE(os_.CreateFolderWithParents(base_));
  }
  void TearDown() override {
    // A batch file that has just ended may still hold its working folder for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Removal is tried before the clock is read, so it happens at least once; after ten seconds of
    // retries the folder is left behind without failing the test.
    while (!platform_test::RemoveTree(base_) && std::chrono::steady_clock::now() < deadline) {
      ::Sleep(100);
    }
  }
  std::string Path(const std::string& relative) const { return base_ + "\\" + relative; }

  OsServices& os_ = platform::SystemServices();
  std::string base_;
};

// A file being written (the temporary archive, an output file) is held without sharing: a
// running game that holds nhl2009.exe keeps the installer from replacing it, and the reverse.
TEST_F(Win32ServicesTest, FileHeldWithoutSharingCannotBeOpenedAgain) {
  const std::string path = Path("nhl2009.exe");
  // Sharing is checked per open handle, not per process, so the second attempt below is refused
  // although the same process holds the file.
  auto held = os_.CreateOrReplaceFile(path);
  ASSERT_TRUE(held.file);
  const auto second = os_.CreateOrReplaceFile(path);
  EXPECT_FALSE(second.file);
  EXPECT_FALSE(second.error_text.empty());
  // The text must hold more than white space and end without the line break that system messages
  // carry, so it can be put into a longer message.
  EXPECT_NE(second.error_text.find_first_not_of(" \r\n"), std::string::npos);
  EXPECT_EQ(second.error_text.find_last_of("\r\n"), std::string::npos);
  EXPECT_FALSE(os_.OpenFileForReading(path));
  EXPECT_TRUE(os_.FileExists(path)) << "a file in use still exists";
  // Closes the exclusive handle; the readers below could not open the file otherwise.
  held.file.reset();

  // Readers share with readers but keep writers out.
  auto reader = os_.OpenFileForReading(path);
  ASSERT_TRUE(reader);
  // This second reader is a temporary and closes at the end of the statement, so the refusal of
  // the writer below is due to `reader` alone.
  EXPECT_TRUE(os_.OpenFileForReading(path));
  EXPECT_FALSE(os_.CreateOrReplaceFile(path).file);
}

// Needs a user who may not write the build folder (tests/wine runs it as an unprivileged
// user on purpose; elsewhere it may skip): the refusal of a folder the user lacks the rights
// for, as Windows refuses Program Files to a standard user.
TEST(UnprivilegedWine, ProbeCreateReportsTheLackOfRights) {
  auto& os = platform::SystemServices();
  std::wstring program = platform::ProgramPath();
  const std::string folder = WideToUtf8(program.substr(0, program.find_last_of(L'\\')));
  // The probe itself decides whether the test applies; the folder is the program's own, cut before
  // its last backslash.
  if (os.ProbeCreate(folder, false) == platform::kErrorSuccess) {
    GTEST_SKIP() << "this user may write " << folder << " (Wine as root)";
  }
  EXPECT_EQ(os.ProbeCreate(folder, false), platform::kErrorAccessDenied);
  EXPECT_EQ(os.ProbeCreate(folder, true), platform::kErrorAccessDenied);
}

TEST_F(Win32ServicesTest, ErrorTextIsTheSystemsMessageForTheError) {
  // The parent folder is what is missing, so Windows answers ERROR_PATH_NOT_FOUND rather than
  // ERROR_FILE_NOT_FOUND.
  const auto created = os_.CreateOrReplaceFile(Path("missing\\file"));
  ASSERT_FALSE(created.file);
  wchar_t expected[512] = {};
  // IGNORE_INSERTS is needed because no arguments are passed for placeholders such as %1 in a
  // system message.
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, ERROR_PATH_NOT_FOUND, 0, expected, 512, nullptr);
  ASSERT_GT(length, 0u);
  std::wstring text(expected, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  EXPECT_EQ(created.error_text, WideToUtf8(text));
}

// The time on disk is UTC, converted with the date's own summer-time rule.
TEST_F(Win32ServicesTest, LastWriteTimeOnDiskUsesTheDatesOwnOffset) {
  char tz[64] = {};
  if (::GetEnvironmentVariableA("TZ", tz, sizeof tz) == 0 || std::string(tz) != "Europe/Prague") {
    GTEST_SKIP() << "needs TZ=Europe/Prague, as ctest sets it";
  }
  const std::string path = Path("t");
  ASSERT_TRUE(os_.CreateOrReplaceFile(path).file);
  // Prague is two hours ahead of UTC in July and one in January, so 12:34:56 becomes 10:34:56 and
  // 11:34:56. A conversion with today's offset would get one of the two wrong, whatever the season
  // of the run.
  const struct {
    platform::CivilTime local;
    int utc_hour;
  } cases[] = {{{2009, 7, 15, 12, 34, 56}, 10}, {{2009, 1, 15, 12, 34, 56}, 11}};
  for (const auto& c : cases) {
    ASSERT_TRUE(os_.SetLastWriteTime(path, c.local));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(::GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data));
    SYSTEMTIME utc;
    // FileTimeToSystemTime applies no time zone, so these fields are the UTC time as stored.
    ASSERT_TRUE(::FileTimeToSystemTime(&data.ftLastWriteTime, &utc));
    EXPECT_EQ(utc.wHour, c.utc_hour) << c.local.month;
    EXPECT_EQ(utc.wMinute, 34);
    EXPECT_EQ(utc.wDay, 15);
  }
}

// A long path reaches Windows in the normalised extended form, so the file lands where the
// classic form of the same path points.
TEST_F(Win32ServicesTest, LongPathsLandWhereTheyPoint) {
  const std::string segment(90, 's');
  // Three segments of 90 characters and their separators add 273 to the base, past the classic
  // limit of 260, while each segment stays below the 255 a single name may have.
  const std::string folder = base_ + "\\" + segment + "\\" + segment + "\\" + segment;
  ASSERT_TRUE(os_.CreateFolderWithParents(base_ + "/" + segment + "//" + segment + "\\.\\" +
                                          segment + "\\"));
  const std::string messy = base_ + "/" + segment + "//" + segment + "\\x\\..\\" + segment + "/f";
  ASSERT_GT(messy.size(), platform::kMaxClassicFolderPathUnits);
  ASSERT_TRUE(os_.CreateOrReplaceFile(messy).file);
  // Spelt out by hand from the clean form of the path, so the check does not depend on the
  // service's own normalisation.
  const std::wstring extended = L"\\\\?\\" + Utf8ToWide(folder + "\\f");
  const DWORD attributes = ::GetFileAttributesW(extended.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_path_ = "Software\\InstalaceTest-" + std::to_string(::GetCurrentProcessId());
    // Closes the key when SetUp ends, so the tests read it only through a handle the service
    // opened.
    platform::UniqueHKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWide(key_path_).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring path = L"C:\\Games\\Hokejová liga\\nhl2009.exe";
    // The empty name addresses the key's default value; the size of a REG_SZ is in bytes and
    // includes the terminating null.
    ASSERT_EQ(
        ::RegSetValueExW(key.get(), L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                         static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    const DWORD number = 4660;
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Number", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(key_path_).c_str()); }

  OsServices& os_ = platform::SystemServices();
  std::string key_path_;
};

TEST_F(RegistryTest, ReadsValuesOfAnOpenKey) {
  auto opened =
      os_.OpenRegistryKey(platform::RegistryRoot::kCurrentUser, key_path_, platform::kKeyRead);
  ASSERT_TRUE(opened.key) << opened.error;
  EXPECT_EQ(opened.error, platform::kErrorSuccess);

  const std::u16string expected = u"C:\\Games\\Hokejová liga\\nhl2009.exe";
  // The path has 34 UTF-16 units; with the terminator that makes 35 units, or 70 bytes.
  const uint32_t expected_size = static_cast<uint32_t>((expected.size() + 1) * 2);
  uint32_t type = 0, size = 0;
  ASSERT_EQ(opened.key->QueryValue("", type, size), platform::kErrorSuccess);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, expected_size);

  // Filled with question marks so that the comparison below also proves that the terminator was
  // written.
  std::u16string buffer(size / 2, u'?');
  uint32_t capacity = 8;
  EXPECT_EQ(opened.key->ReadValue("", buffer.data(), capacity), platform::kErrorMoreData);
  // The capacity goes in as the buffer's size and comes back as the value's size, so it is set
  // anew before each read.
  capacity = size;
  ASSERT_EQ(opened.key->ReadValue("", buffer.data(), capacity), platform::kErrorSuccess);
  EXPECT_EQ(capacity, expected_size);
  EXPECT_EQ(buffer, expected + u'\0');

  // Stored as "Number": value names are matched without regard to case.
  ASSERT_EQ(opened.key->QueryValue("number", type, size), platform::kErrorSuccess);
  EXPECT_EQ(type, platform::kRegDword);
  uint32_t number = 0;
  capacity = sizeof number;
  ASSERT_EQ(opened.key->ReadValue("Number", &number, capacity), platform::kErrorSuccess);
  EXPECT_EQ(number, 4660u);

  EXPECT_EQ(opened.key->QueryValue("Absent", type, size), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, AbsentKeyIsAnErrorCode) {
  const auto opened = os_.OpenRegistryKey(platform::RegistryRoot::kCurrentUser,
                                          key_path_ + "\\Absent", platform::kKeyRead);
  EXPECT_FALSE(opened.key);
  EXPECT_EQ(opened.error, platform::kErrorFileNotFound);
  const auto machine =
      os_.OpenRegistryKey(platform::RegistryRoot::kLocalMachine, key_path_, platform::kKeyRead);
  EXPECT_FALSE(machine.key) << "the roots are separate";
}

TEST(Win32Resources, FindsTheProgramsOwnResourcesByName) {
  OsServices& os = platform::SystemServices();
  const auto small = os.FindResource("SMALL", platform::kRcData);
  ASSERT_TRUE(small.has_value());
  const std::string text(small->begin(), small->end());
  EXPECT_EQ(text.rfind("A small resource for the resource-lookup tests.", 0), 0u) << text;
  // The expected text has 47 characters, so up to three more bytes, such as a line ending, are
  // accepted after it.
  EXPECT_LE(text.size(), 50u);
  EXPECT_FALSE(os.FindResource("MISSING", platform::kRcData).has_value());
  EXPECT_FALSE(os.FindResource("SMALL", 3).has_value()) << "another type";
}

TEST(Win32Environment, ReadsTheProcessEnvironment) {
  OsServices& os = platform::SystemServices();
  const wchar_t* name = L"INSTALACE_TEST_VARIABLE";
  ASSERT_TRUE(::SetEnvironmentVariableW(name, L"C:\\Temp\\Hokejová liga"));
  EXPECT_EQ(os.GetEnvironmentVariable("INSTALACE_TEST_VARIABLE"), "C:\\Temp\\Hokejová liga");
  const std::wstring long_value(1000, L'v');  // longer than a first guess of buffer size
  ASSERT_TRUE(::SetEnvironmentVariableW(name, long_value.c_str()));
  // The lower-case name must find the same variable, as Windows ignores case in variable names.
  EXPECT_EQ(os.GetEnvironmentVariable("instalace_test_variable"), std::string(1000, 'v'));
  // A variable set to an empty text is reported as absent, just like one that was deleted with a
  // null value below.
  ASSERT_TRUE(::SetEnvironmentVariableW(name, L""));
  EXPECT_FALSE(os.GetEnvironmentVariable("INSTALACE_TEST_VARIABLE").has_value());
  ASSERT_TRUE(::SetEnvironmentVariableW(name, nullptr));
  EXPECT_FALSE(os.GetEnvironmentVariable("INSTALACE_TEST_VARIABLE").has_value());

  const std::string windows = os.WindowsFolder();
  // More than three characters rules out a bare drive root such as C:\, the one form that would
  // end in a backslash.
  ASSERT_GT(windows.size(), 3u);
  EXPECT_NE(windows.back(), '\\');
  EXPECT_EQ(os.GetFileAttributes(windows).value_or(0) & platform::kAttributeDirectory,
            platform::kAttributeDirectory);
  EXPECT_TRUE(os.FileExists(windows + "\\regedit.exe"));
}

// The shell starts a batch file in the given working folder and returns at once.
TEST_F(Win32ServicesTest, ShellLaunchRunsABatchFileInItsFolder) {
  const std::string folder = Path("Hokejová liga");
  ASSERT_TRUE(os_.CreateFolderWithParents(folder));
  {
    // The block closes the file before the launch; held without sharing, the script could not be
    // read by the command processor.
    auto created = os_.CreateOrReplaceFile(folder + "\\run.bat");
    ASSERT_TRUE(created.file);
    // The marker's name is relative, so it appears in the folder only if the launch passed the
    // working folder on.
    const std::string script = "@echo off\r\necho done> marker.txt\r\n";
    ASSERT_EQ(created.file->Write(script.data(), script.size()), script.size());
  }
  os_.ShellExecute("open", folder + "\\run.bat", "", folder, platform::kSwHide);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The launch gives back nothing to wait on, so the marker is polled every 100 ms for up to 30
  // seconds.
  while (!os_.FileExists(folder + "\\marker.txt") && std::chrono::steady_clock::now() < deadline) {
    ::Sleep(100);
  }
  EXPECT_TRUE(os_.FileExists(folder + "\\marker.txt"));
}

TEST(Win32Handles, OwnCloseAndTransferTheirHandles) {
  platform::UniqueFile no_file;
  EXPECT_FALSE(no_file);
  EXPECT_EQ(no_file.get(), INVALID_HANDLE_VALUE) << "files use INVALID_HANDLE_VALUE";
  platform::UniqueHandle no_handle;
  EXPECT_EQ(no_handle.get(), nullptr) << "other handles use null";

  platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  // Keeps the plain value so that the handle's state can still be asked for after its owner has
  // let go.
  const HANDLE raw = event.get();
  platform::UniqueHandle moved(std::move(event));
  // The source must be empty after the move, or both owners would close the same handle.
  EXPECT_FALSE(event);
  EXPECT_EQ(moved.get(), raw);
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(raw, &flags));
  moved.reset();
  // Asked directly after the reset, with no handle opened in between, because Windows may reuse a
  // closed handle's value.
  EXPECT_FALSE(::GetHandleInformation(raw, &flags)) << "reset closes";

  platform::UniqueHandle kept(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Ownership passes to the caller here, hence the explicit CloseHandle below.
  const HANDLE released = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(::GetHandleInformation(released, &flags)) << "release does not close";
  ::CloseHandle(released);

  platform::ComApartment apartment;
  EXPECT_TRUE(apartment.ok());
  platform::UniqueCoTaskMemString text(static_cast<PWSTR>(::CoTaskMemAlloc(8)));
  EXPECT_TRUE(text);
}

}  // namespace
