// One conformance suite for the OS services, run against the build's own implementation:
// the POSIX services in a sandbox natively, the Win32 services under Windows (Wine).
#ifdef _WIN32
#include "platform/win32_api.h"
#include "platform/win32_handles.h"
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_services.h"
#include "base/text.h"
#include "support/platform_test_folder.h"
#ifndef _WIN32
#include "platform/os_services_posix.h"
#endif

namespace {

using platform::CivilTime;
using platform::OsServices;

bool RunningUnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// Gives each test an empty folder `base_` (a Windows path) and removes it afterwards.
class OsServicesConformance : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    os_ = &platform::SystemServices();
    const auto temp = os_->GetEnvironmentVariable("TEMP");
    ASSERT_TRUE(temp.has_value());
    static int counter = 0;
    base_ = *temp + "\\os-services-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
#else
    char pattern[] = "/tmp/os-services-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    sandbox_ = pattern;
    std::filesystem::create_directory(sandbox_ + "/C");
    posix_ = std::make_unique<platform::PosixOsServices>(sandbox_, "C");
    os_ = posix_.get();
    base_ = "C:\\work";
#endif
    ASSERT_TRUE(os_->CreateFolderWithParents(base_));
  }

  void TearDown() override {
#ifdef _WIN32
    // Wine hides dangling Unix links from its programs, so only rm removes a folder of them.
    if (!platform_test::RemoveTree(base_) && RunningUnderWine()) {
      const size_t slash = base_.find_last_of('\\');
      const std::wstring parent = platform::Utf8ToWide(base_.substr(0, slash));
      const std::wstring name = platform::Utf8ToWide(base_.substr(slash + 1));
      if (RunUnix(L"Z:\\bin\\rm", L"-rf \"" + name + L"\"", parent)) {
        WaitUntil([&] { return platform_test::RemoveTree(base_); });
      }
    }
    EXPECT_TRUE(platform_test::RemoveTree(base_));
#else
    EXPECT_TRUE(platform_test::RemoveTree(sandbox_));
#endif
  }

  std::string Path(const std::string& relative) const {
    return base_ + "\\" + relative;
  }

  void Write(const std::string& path, const std::string& content) {
    auto created = os_->CreateOrReplaceFile(path);
    ASSERT_TRUE(created.file) << path << ": " << created.error_text;
    ASSERT_EQ(created.file->Write(content.data(), content.size()), content.size());
  }

  // The whole content of a file, or "<unreadable>".
  std::string Read(const std::string& path) {
    auto file = os_->OpenFileForReading(path);
    if (!file) return "<unreadable>";
    std::string content(file->Size(), '\0');
    EXPECT_EQ(file->Read(content.data(), content.size()), content.size());
    return content;
  }

  // Makes `link` a symbolic link to `target` in the same folder (both Windows paths); false
  // when the system refuses (Windows without the privilege or developer mode).
  bool MakeLink(const std::string& link, const std::string& target, bool folder) {
#ifdef _WIN32
    const std::wstring wide_link = platform::Utf8ToWide(link);
    const std::wstring wide_target = platform::Utf8ToWide(target);
    if (RunningUnderWine()) return MakeUnixLink(wide_link, wide_target, folder);
    const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Windows 10 in developer mode needs the unprivileged flag; earlier ones refuse it.
    return ::CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(),
                                 kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
           ::CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), kind);
#else
    (void)folder;  // POSIX links have no kind
    std::error_code error;
    std::filesystem::create_symlink(posix_->HostPath(target), posix_->HostPath(link), error);
    return !error;
#endif
  }

#ifdef _WIN32
  // Wine 8's CreateSymbolicLinkW reports success and makes nothing, but Wine shows Unix links
  // to its programs as what they point to, and it starts Unix programs: ln makes the link,
  // relative to the link's folder, through the drive Z: that maps the Unix root. Wine gives
  // no handle to wait on for a Unix program, so the link is awaited until it shows; a
  // dangling link never shows, so its target is made for that time and removed after.
  static bool MakeUnixLink(const std::wstring& link, const std::wstring& target, bool folder) {
    const bool make_target = ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (make_target) {
      const bool made = folder
                            ? ::CreateDirectoryW(target.c_str(), nullptr)
                            : platform::UniqueFile(::CreateFileW(target.c_str(), GENERIC_WRITE, 0,
                                                                 nullptr, CREATE_NEW, 0, nullptr))
                                      .get() != INVALID_HANDLE_VALUE;
      if (!made) return false;
    }
    const size_t slash = link.find_last_of(L'\\');
    const std::wstring target_name = target.substr(target.find_last_of(L'\\') + 1);
    const bool linked =
        RunUnix(L"Z:\\bin\\ln", L"-s \"" + target_name + L"\" \"" + link.substr(slash + 1) + L"\"",
                link.substr(0, slash)) &&
        WaitUntil([&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
    if (make_target) {
      if (folder) {
        ::RemoveDirectoryW(target.c_str());
      } else {
        ::DeleteFileW(target.c_str());
      }
    }
    return linked;
  }

  // Starts a Unix program (not awaited: Wine gives no handle for it).
  static bool RunUnix(const std::wstring& program, const std::wstring& arguments,
                      const std::wstring& folder) {
    std::wstring command = program + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &process)) {
      return false;
    }
    const platform::UniqueHandle process_handle(process.hProcess), thread(process.hThread);
    return true;
  }

  // Polls `done` for up to ten seconds.
  template <typename Predicate>
  static bool WaitUntil(Predicate done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      ::Sleep(100);
    }
    return done();
  }
#endif

  OsServices* os_ = nullptr;
  std::string base_;
#ifndef _WIN32
  std::string sandbox_;
  std::unique_ptr<platform::PosixOsServices> posix_;
#endif
};

TEST_F(OsServicesConformance, CreateReplacesAndTruncatesAnExistingFile) {
  const std::string path = Path("data.bin");
  Write(path, "a longer first content");
  EXPECT_EQ(Read(path), "a longer first content");

  auto created = os_->CreateOrReplaceFile(path);
  ASSERT_TRUE(created.file);
  EXPECT_EQ(created.file->Size(), 0u);
  EXPECT_EQ(created.file->Write("new", 3), 3u);
  created.file.reset();
  EXPECT_EQ(Read(path), "new");

  // An empty write leaves an empty file.
  Write(path, "");
  EXPECT_EQ(Read(path), "");
}

TEST_F(OsServicesConformance, ReadsSeeksAndReportsSize) {
  std::string content(100'000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const std::string path = Path("pattern.bin");
  Write(path, content);

  auto file = os_->OpenFileForReading(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), content.size());
  char buffer[16];
  ASSERT_TRUE(file->Seek(54'321));
  ASSERT_EQ(file->Read(buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), content.substr(54'321, sizeof buffer));
  ASSERT_TRUE(file->Seek(content.size() - 4));
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 4u);  // short read at the end
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  ASSERT_TRUE(file->Seek(0));
  EXPECT_EQ(file->Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), content.substr(0, 3));
}

TEST_F(OsServicesConformance, OpeningOrCreatingFailsWhereThereIsNoFile) {
  auto created = os_->CreateOrReplaceFile(Path("missing folder\\file.bin"));
  EXPECT_FALSE(created.file);
  EXPECT_FALSE(created.error_text.empty());
  EXPECT_NE(created.error_text.back(), '\n');
  EXPECT_NE(created.error_text.back(), '\r');

  EXPECT_FALSE(os_->OpenFileForReading(Path("absent.bin")));
  EXPECT_FALSE(os_->OpenFileForReading(base_)) << "a folder is not a file";
  EXPECT_FALSE(os_->CreateOrReplaceFile(base_).file) << "a folder is not replaced";
}

TEST_F(OsServicesConformance, ReadOnlyFileIsNeitherReplacedNorDeleted) {
  const std::string path = Path("nhl2009.exe");
  Write(path, "old game");
  ASSERT_TRUE(os_->SetFileAttributes(path, platform::kAttributeReadOnly));
  Write(Path("probe"), "probe");
  if (RunningUnderWine() && os_->SetFileAttributes(Path("probe"), platform::kAttributeReadOnly) &&
      os_->CreateOrReplaceFile(Path("probe")).file) {
    // The unprivileged run in tests/wine runs this test on purpose.
    GTEST_SKIP() << "Wine lets root replace a read-only file, unlike Windows";
  }

  auto created = os_->CreateOrReplaceFile(path);
  EXPECT_FALSE(created.file);
  EXPECT_FALSE(created.error_text.empty());
  EXPECT_FALSE(os_->DeleteFile(path));
  EXPECT_FALSE(os_->IsReplaceable(path));
  Write(Path("new.exe"), "new game");
  std::string why;
  EXPECT_FALSE(os_->RenameReplacing(Path("new.exe"), path, why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(Read(path), "old game");

  ASSERT_TRUE(os_->SetFileAttributes(path, platform::kAttributeNormal));
  EXPECT_TRUE(os_->IsReplaceable(path));
  EXPECT_TRUE(os_->RenameReplacing(Path("new.exe"), path, why)) << why;
  EXPECT_EQ(Read(path), "new game");
  EXPECT_TRUE(os_->CreateOrReplaceFile(path).file);
}

TEST_F(OsServicesConformance, CreatesFoldersWithAllParents) {
  const std::string deep = Path("a\\b\\c");
  EXPECT_TRUE(os_->CreateFolderWithParents(deep));
  EXPECT_TRUE(os_->CreateFolderWithParents(deep)) << "an existing folder is success";
  EXPECT_TRUE(os_->CreateFolderWithParents(Path("a\\d\\e\\")));
  EXPECT_TRUE(os_->CreateFolderWithParents(Path("f/g")));
  for (const char* folder : {"a", "a\\b", "a\\b\\c", "a\\d\\e", "f\\g"}) {
    const auto attributes = os_->GetFileAttributes(Path(folder));
    ASSERT_TRUE(attributes.has_value()) << folder;
    EXPECT_TRUE(*attributes & platform::kAttributeDirectory) << folder;
  }
  Write(Path("a\\file"), "x");
  EXPECT_FALSE(os_->CreateFolderWithParents(Path("a\\file\\below")))
      << "a file stands where a folder should be";
}

TEST_F(OsServicesConformance, FileExistsOnlyForFiles) {
  Write(Path("file.txt"), "x");
  ASSERT_TRUE(os_->CreateFolderWithParents(Path("folder")));
  EXPECT_TRUE(os_->FileExists(Path("file.txt")));
  EXPECT_FALSE(os_->FileExists(Path("folder")));
  EXPECT_FALSE(os_->FileExists(Path("absent.txt")));
  EXPECT_FALSE(os_->FileExists(Path("absent folder\\file.txt")));
}

// A link counts by its target: the installer's existence tests ask whether a file can be
// used there, which a dangling link or a link to a folder does not offer.
TEST_F(OsServicesConformance, FileExistsFollowsLinksToTheirTargets) {
  Write(Path("file.txt"), "x");
  ASSERT_TRUE(os_->CreateFolderWithParents(Path("folder")));
  struct Case {
    const char* link;
    const char* target;
    bool folder_link;  // made as a folder link (Windows knows both kinds)
    bool exists;
  };
  const Case cases[] = {
      {"to-file", "file.txt", false, true},
      {"to-link-to-file", "to-file", false, true},
      {"to-folder", "folder", true, false},
      {"file-link-to-folder", "folder", false, false},
      {"dangling", "absent.txt", false, false},
      {"dangling-folder-link", "absent folder", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    if (!MakeLink(Path(c.link), Path(c.target), c.folder_link)) {
      GTEST_SKIP() << "this system refuses to make symbolic links here";
    }
    EXPECT_EQ(os_->FileExists(Path(c.link)), c.exists);
  }
  // A link's target that goes away takes the link's file with it.
  ASSERT_TRUE(os_->DeleteFile(Path("file.txt")));
  EXPECT_FALSE(os_->FileExists(Path("to-file")));
  EXPECT_FALSE(os_->FileExists(Path("to-link-to-file")));
}

TEST_F(OsServicesConformance, DeleteRemovesFilesOnly) {
  Write(Path("temp.zip"), "x");
  ASSERT_TRUE(os_->CreateFolderWithParents(Path("folder")));
  EXPECT_TRUE(os_->DeleteFile(Path("temp.zip")));
  EXPECT_FALSE(os_->FileExists(Path("temp.zip")));
  EXPECT_FALSE(os_->DeleteFile(Path("temp.zip")));
  EXPECT_FALSE(os_->DeleteFile(Path("folder")));
  EXPECT_TRUE(os_->GetFileAttributes(Path("folder")).has_value());
}

TEST_F(OsServicesConformance, MoveNeverReplacesAnExistingDestination) {
  ASSERT_TRUE(os_->CreateFolderWithParents(Path("preload")));
  Write(Path("fmisc.viv"), "new data");
  Write(Path("preload\\fmisc.viv"), "old data");

  EXPECT_FALSE(os_->MoveFile(Path("fmisc.viv"), Path("preload\\fmisc.viv")));
  EXPECT_EQ(Read(Path("fmisc.viv")), "new data");
  EXPECT_EQ(Read(Path("preload\\fmisc.viv")), "old data");

  ASSERT_TRUE(os_->DeleteFile(Path("preload\\fmisc.viv")));
  EXPECT_TRUE(os_->MoveFile(Path("fmisc.viv"), Path("preload\\fmisc.viv")));
  EXPECT_FALSE(os_->FileExists(Path("fmisc.viv")));
  EXPECT_EQ(Read(Path("preload\\fmisc.viv")), "new data");

  EXPECT_FALSE(os_->MoveFile(Path("absent"), Path("elsewhere")));
  EXPECT_FALSE(os_->MoveFile(Path("preload\\fmisc.viv"), Path("no folder\\fmisc.viv")));
  EXPECT_TRUE(os_->FileExists(Path("preload\\fmisc.viv")));
}

struct TimeCase {
  const char* name;
  CivilTime time;
};

// The suite runs with TZ=Europe/Prague: a conversion that used today's bias for every date
// would be an hour off for one of the two seasons.
TEST_F(OsServicesConformance, LastWriteTimeRoundTripsInSummerAndWinter) {
  const TimeCase cases[] = {
      {"summer", {2017, 10, 11, 20, 37, 54}},     {"winter", {2017, 1, 10, 8, 5, 2}},
      {"summer 2009", {2009, 7, 15, 12, 34, 56}}, {"leap day", {2024, 2, 29, 23, 59, 58}},
      {"first DOS year", {1980, 1, 1, 0, 0, 0}},
  };
  const std::string file = Path("file.txt"), folder = Path("folder");
  Write(file, "x");
  ASSERT_TRUE(os_->CreateFolderWithParents(folder));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {file, folder}) {
      ASSERT_TRUE(os_->SetLastWriteTime(path, c.time)) << path;
      const auto read = os_->GetLastWriteTime(path);
      ASSERT_TRUE(read.has_value()) << path;
      EXPECT_EQ(*read, c.time) << path;
    }
  }
  EXPECT_FALSE(os_->SetLastWriteTime(Path("absent"), cases[0].time));
  EXPECT_FALSE(os_->GetLastWriteTime(Path("absent")).has_value());
}

TEST_F(OsServicesConformance, AttributesOfFilesAndFolders) {
  const std::string file = Path("sgsm4.cfg");
  Write(file, "x");
  EXPECT_EQ(os_->GetFileAttributes(file), platform::kAttributeArchive);
  ASSERT_TRUE(
      os_->SetFileAttributes(file, platform::kAttributeReadOnly | platform::kAttributeArchive));
  EXPECT_EQ(os_->GetFileAttributes(file),
            platform::kAttributeReadOnly | platform::kAttributeArchive);
  ASSERT_TRUE(os_->SetFileAttributes(file, platform::kAttributeArchive));
  EXPECT_EQ(os_->GetFileAttributes(file), platform::kAttributeArchive);
  EXPECT_TRUE(os_->CreateOrReplaceFile(file).file) << "writable again";

  ASSERT_TRUE(os_->CreateFolderWithParents(Path("folder")));
  EXPECT_EQ(os_->GetFileAttributes(Path("folder")), platform::kAttributeDirectory);
  EXPECT_FALSE(os_->GetFileAttributes(Path("absent")).has_value());
  EXPECT_FALSE(os_->SetFileAttributes(Path("absent"), platform::kAttributeArchive));
}

// Every operation on a path: the test for non-ASCII names and for long paths.
void ExerciseEveryOperation(OsServices& os, const std::string& folder, const std::string& name) {
  SCOPED_TRACE(folder + "\\" + name);
  ASSERT_TRUE(os.CreateFolderWithParents(folder));
  const std::string path = folder + "\\" + name;
  {
    auto created = os.CreateOrReplaceFile(path);
    ASSERT_TRUE(created.file) << created.error_text;
    EXPECT_EQ(created.file->Write("payload", 7), 7u);
  }
  EXPECT_TRUE(os.FileExists(path));
  {
    auto file = os.OpenFileForReading(path);
    ASSERT_TRUE(file);
    char buffer[8] = {};
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer), "payload");
  }
  const CivilTime when{2017, 10, 11, 20, 37, 54};
  EXPECT_TRUE(os.SetLastWriteTime(path, when));
  EXPECT_EQ(os.GetLastWriteTime(path), when);
  EXPECT_TRUE(os.SetFileAttributes(path, platform::kAttributeArchive));
  EXPECT_EQ(os.GetFileAttributes(path), platform::kAttributeArchive);
  const std::string moved = folder + "\\moved " + name;
  EXPECT_TRUE(os.MoveFile(path, moved));
  EXPECT_FALSE(os.FileExists(path));
  EXPECT_TRUE(os.FileExists(moved));
  EXPECT_TRUE(os.DeleteFile(moved));
  EXPECT_FALSE(os.FileExists(moved));
}

TEST_F(OsServicesConformance, NonAsciiNames) {
  ExerciseEveryOperation(*os_, Path("Hokejová liga"), "Žluťoučký kůň.reg");
  ExerciseEveryOperation(*os_, Path("\xE3\x83\x9B\xE3\x83\x83\xE3\x82\xB1\xE3\x83\xBC"),
                         "\xF0\x9F\x8F\x92 puck.txt");
}

// Windows allows unpaired surrogates in names; the name reaches the file system as it came.
TEST_F(OsServicesConformance, NamesWithLoneSurrogates) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine keeps names as Unix UTF-8, which has no form for a lone surrogate";
  }
  ExerciseEveryOperation(*os_, Path("Liga \xED\xA0\xBC"), "\xED\xBE\x92 fmisc.viv");
}

TEST_F(OsServicesConformance, PathsLongerThan260Bytes) {
  const std::string segment(60, 'n');
  std::string folder = base_;
  for (int i = 0; i < 5; ++i) folder += "\\" + segment + std::to_string(i);
  ASSERT_GT(folder.size(), 300u);
  ExerciseEveryOperation(*os_, folder, "fmisc.viv");
  // Forward slashes and doubled separators work in a long path as in a short one.
  std::string slashed = base_;
  for (int i = 0; i < 5; ++i) slashed += "//" + segment + "/x" + std::to_string(i);
  ExerciseEveryOperation(*os_, slashed, "sgsm4.cfg");
  // Long because of its non-ASCII characters: under 260 characters, over 260 bytes.
  std::string accented_segment;
  for (int i = 0; i < 70; ++i) accented_segment += "á";
  const std::string accented = base_ + "\\" + accented_segment + "\\" + accented_segment;
  ASSERT_LT(accented.size() - 140, 260u);
  ASSERT_GT(accented.size(), 260u);
  ExerciseEveryOperation(*os_, accented, "nhl2009.exe");
}

// Around the classic API's limits (a new folder of at most 247 UTF-16 units, a file of at
// most 259): folders and files of exactly these lengths and one unit more or less.
TEST_F(OsServicesConformance, PathsAtTheClassicLimits) {
  const auto units = [](const std::string& text) { return base::Utf8ToUtf16(text).size(); };
  for (const size_t length : {247u, 248u, 259u, 260u, 261u}) {
    SCOPED_TRACE(length);
    const std::string parent = Path(std::to_string(length));
    ASSERT_LT(units(parent) + 2, length);
    const std::string folder = parent + "\\" + std::string(length - units(parent) - 1, 'd');
    ASSERT_EQ(units(folder), length);
    EXPECT_TRUE(os_->CreateFolderWithParents(folder));
    const auto attributes = os_->GetFileAttributes(folder);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_TRUE(*attributes & platform::kAttributeDirectory);
    // A file of the same length beside it (its "moved" twin is longer still).
    const std::string name(length - units(parent) - 1, 'f');
    ASSERT_EQ(units(parent + "\\" + name), length);
    ExerciseEveryOperation(*os_, parent, name);
  }
}

}  // namespace

namespace {

TEST_F(OsServicesConformance, CopyKeepsContentTimeAndReadOnlyAndReplaces) {
  const std::string original = Path("nhl2009.exe"), copy = Path("copy.exe");
  Write(original, "the original game");
  const CivilTime written{2008, 9, 12, 10, 20, 30};
  ASSERT_TRUE(os_->SetLastWriteTime(original, written));
  ASSERT_TRUE(os_->SetFileAttributes(original, platform::kAttributeReadOnly));
  Write(copy, "an older, longer copy to be replaced");

  std::string error;
  ASSERT_TRUE(os_->CopyFile(original, copy, error)) << error;
  EXPECT_EQ(Read(copy), "the original game");
  EXPECT_EQ(os_->GetLastWriteTime(copy), written);
  EXPECT_TRUE(*os_->GetFileAttributes(copy) & platform::kAttributeReadOnly);
  EXPECT_EQ(Read(original), "the original game");

  // The read-only copy is not replaced (Wine lets root do it); a missing source or folder
  // fails with a reason.
  if (!RunningUnderWine()) {
    EXPECT_FALSE(os_->CopyFile(original, copy, error));
    EXPECT_FALSE(error.empty());
    error.clear();
  }
  EXPECT_FALSE(os_->CopyFile(Path("absent"), Path("x"), error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(os_->CopyFile(original, Path("no folder\\x"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(os_->SetFileAttributes(original, platform::kAttributeArchive));
  EXPECT_TRUE(os_->SetFileAttributes(copy, platform::kAttributeArchive));
}

// Many files flushed at once, in two folders, a read-only one among them (it keeps its
// attribute); a file written out as it is written keeps every byte.
TEST_F(OsServicesConformance, FlushesManyFilesAndNamesTheFirstThatFails) {
  ASSERT_TRUE(os_->CreateFolderWithParents(Path("data")));
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(Path((i % 3 ? "data\\f" : "f") + std::to_string(i)));
    auto created = os_->CreateOrReplaceFile(paths.back());
    ASSERT_TRUE(created.file);
    const std::string content(1000 * i, static_cast<char>('a' + i % 26));
    ASSERT_EQ(created.file->Write(content.data(), content.size()), content.size());
    EXPECT_TRUE(created.file->WriteOut());
    ASSERT_EQ(created.file->Write("end", 3), 3u);
    EXPECT_TRUE(created.file->WriteOut());
  }
  ASSERT_TRUE(os_->SetFileAttributes(paths[7], platform::kAttributeReadOnly));

  EXPECT_EQ(os_->FlushFiles(paths), std::nullopt);
  EXPECT_TRUE(*os_->GetFileAttributes(paths[7]) & platform::kAttributeReadOnly);
  EXPECT_EQ(Read(paths[39]), std::string(39000, 'a' + 13) + "end");
  EXPECT_EQ(os_->FlushFiles({}), std::nullopt);

  std::vector<std::string> with_missing = paths;
  with_missing[17] = Path("absent17");
  with_missing[30] = Path("data\\absent30");
  EXPECT_EQ(os_->FlushFiles(with_missing), 17u);
  EXPECT_TRUE(os_->SetFileAttributes(paths[7], platform::kAttributeArchive));
}

TEST_F(OsServicesConformance, RemoveFolderOnlyWhenEmpty) {
  ASSERT_TRUE(os_->CreateFolderWithParents(Path("backup\\files")));
  Write(Path("backup\\files\\a"), "a");
  EXPECT_FALSE(os_->RemoveFolder(Path("backup\\files")));
  EXPECT_TRUE(os_->DeleteFile(Path("backup\\files\\a")));
  EXPECT_TRUE(os_->RemoveFolder(Path("backup\\files")));
  EXPECT_TRUE(os_->RemoveFolder(Path("backup")));
  EXPECT_FALSE(os_->GetFileAttributes(Path("backup")).has_value());
  EXPECT_FALSE(os_->RemoveFolder(Path("backup")));
}

TEST_F(OsServicesConformance, ProbeCreateMakesNothingThatStays) {
  EXPECT_EQ(os_->ProbeCreate(base_, false), platform::kErrorSuccess);
  EXPECT_EQ(os_->ProbeCreate(base_ + "\\", true), platform::kErrorSuccess);
  // The folder is as empty as before: it can be removed.
  ASSERT_TRUE(os_->RemoveFolder(base_));
  ASSERT_TRUE(os_->CreateFolderWithParents(base_));
  EXPECT_EQ(os_->ProbeCreate(Path("missing"), false), platform::kErrorPathNotFound);
  EXPECT_EQ(os_->ProbeCreate(Path("missing"), true), platform::kErrorPathNotFound);
}

// One holder at a time, another holder in this process refused as another process would be;
// the file exists while held, is gone once let go, and never replaces a link's target.
TEST_F(OsServicesConformance, LockFileHasOneHolderAndGoesWhenLetGo) {
  const std::string lock = Path("game.lock");
  {
    platform::LockFileResult first = os_->LockFile(lock);
    ASSERT_TRUE(first.lock) << first.error_text;
    EXPECT_TRUE(os_->FileExists(lock));
    const platform::LockFileResult second = os_->LockFile(lock);
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.held_elsewhere);
    // Another folder's lock is another lock.
    ASSERT_TRUE(os_->CreateFolderWithParents(Path("other")));
    EXPECT_TRUE(os_->LockFile(Path("other\\game.lock")).lock);
#ifdef _WIN32
    // The same folder spelled otherwise is the same file.
    std::string other_spelling = lock;
    for (char& c : other_spelling) c = c == '\\' ? '/' : static_cast<char>(std::toupper(c));
    EXPECT_TRUE(os_->LockFile(other_spelling).held_elsewhere) << other_spelling;
#endif
  }
  EXPECT_FALSE(os_->FileExists(lock));
  EXPECT_FALSE(os_->FileExists(Path("other\\game.lock")));
  EXPECT_TRUE(os_->LockFile(lock).lock);
  EXPECT_FALSE(os_->FileExists(lock));

  // No folder: not held, and said so.
  const platform::LockFileResult missing = os_->LockFile(Path("missing\\game.lock"));
  EXPECT_FALSE(missing.lock);
  EXPECT_FALSE(missing.held_elsewhere);
  EXPECT_EQ(missing.error, platform::kErrorPathNotFound);
  EXPECT_FALSE(missing.error_text.empty());

  // Something left at the name (a killed holder's file, anything planted) is no lock; a link
  // planted there is replaced, and what it names stays as it is.
  Write(lock, "left over");
  EXPECT_TRUE(os_->LockFile(lock).lock);
  EXPECT_FALSE(os_->FileExists(lock));
  // (Not under Wine, whose DeleteFileW deletes what a Unix link names, not the link: Wine
  // cannot tell the two apart.)
  Write(Path("victim.txt"), "keep me");
  if (!RunningUnderWine() && MakeLink(Path("planted.lock"), Path("victim.txt"), false)) {
    EXPECT_TRUE(os_->LockFile(Path("planted.lock")).lock);
    EXPECT_EQ(Read(Path("victim.txt")), "keep me");
    EXPECT_FALSE(os_->FileExists(Path("planted.lock")));
  }
  // A read-only file or a folder at the name is no one's lock, and stays.
  ASSERT_TRUE(os_->CreateFolderWithParents(Path("folder.lock")));
  const platform::LockFileResult folder = os_->LockFile(Path("folder.lock"));
  EXPECT_FALSE(folder.lock);
  EXPECT_FALSE(folder.held_elsewhere);
  EXPECT_TRUE(os_->RemoveFolder(Path("folder.lock")));
}

// Writes below a key of the test's own under HKEY_CURRENT_USER (in the POSIX tables natively).
TEST_F(OsServicesConformance, RegistryKeysAndValuesAreWrittenAndDeleted) {
  using platform::RegistryRoot;
  const RegistryRoot user = RegistryRoot::kCurrentUser;
#ifdef _WIN32
  const unsigned long process = ::GetCurrentProcessId();
#else
  const unsigned long process = ::getpid();
#endif
  const std::string base = "Software\\InstalaceTests-conformance-" + std::to_string(process);
  const std::string key_path = base + "\\EA Sports\\NHL 09";
  ASSERT_EQ(os_->OpenRegistryKey(user, base, platform::kKeyRead).error,
            platform::kErrorFileNotFound);

  {
    platform::OpenKeyResult created = os_->CreateRegistryKey(user, key_path);
    ASSERT_TRUE(created.key) << created.error;
    const std::u16string text = u"Hokejová liga";
    const std::vector<uint8_t> sz(reinterpret_cast<const uint8_t*>(text.c_str()),
                                  reinterpret_cast<const uint8_t*>(text.c_str() + text.size() + 1));
    const std::vector<uint8_t> dword = {2, 0, 0, 0};
    EXPECT_EQ(created.key->SetValue("ChatName", platform::kRegSz, sz), platform::kErrorSuccess);
    EXPECT_EQ(created.key->SetValue("", platform::kRegDword, dword), platform::kErrorSuccess);

    uint32_t type = 0, size = 0;
    ASSERT_EQ(created.key->QueryValue("chatname", type, size), platform::kErrorSuccess);
    EXPECT_EQ(type, platform::kRegSz);
    std::vector<uint8_t> read(size);
    ASSERT_EQ(created.key->ReadValue("ChatName", read.data(), size), platform::kErrorSuccess);
    EXPECT_EQ(read, sz);
    ASSERT_EQ(created.key->QueryValue("", type, size), platform::kErrorSuccess);
    EXPECT_EQ(type, platform::kRegDword);

    EXPECT_EQ(created.key->DeleteValue("ChatName"), platform::kErrorSuccess);
    EXPECT_EQ(created.key->DeleteValue("ChatName"), platform::kErrorFileNotFound);
    EXPECT_EQ(created.key->QueryValue("ChatName", type, size), platform::kErrorFileNotFound);
  }
  // Opening an existing key for writing keeps its values.
  EXPECT_TRUE(os_->CreateRegistryKey(user, key_path).key);
  {
    auto opened = os_->OpenRegistryKey(user, key_path, platform::kKeyRead);
    ASSERT_TRUE(opened.key);
    uint32_t type = 0, size = 0;
    EXPECT_EQ(opened.key->QueryValue("", type, size), platform::kErrorSuccess);
  }

  EXPECT_EQ(os_->DeleteRegistryKeyTree(user, base + "\\EA Sports"), platform::kErrorSuccess);
  EXPECT_EQ(os_->OpenRegistryKey(user, key_path, platform::kKeyRead).error,
            platform::kErrorFileNotFound);
  EXPECT_TRUE(os_->OpenRegistryKey(user, base, platform::kKeyRead).key);
  EXPECT_EQ(os_->DeleteRegistryKeyTree(user, base + "\\EA Sports"), platform::kErrorFileNotFound);
  EXPECT_EQ(os_->DeleteRegistryKeyTree(user, base), platform::kErrorSuccess);
}

}  // namespace
