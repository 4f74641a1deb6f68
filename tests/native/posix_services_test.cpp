// The parts of the POSIX services that exist only for running the installation logic on
// Linux: the sandbox mapping of Windows paths and the tables and records that stand in for
// the registry, the resources, the environment, shell launches and pauses.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os_services_posix.h"

namespace {

namespace fs = std::filesystem;
using platform::PosixOsServices;
using platform::RegistryRoot;

// Each test runs in a fresh temporary folder whose subfolders C and D are the only drives present
// at its start. Tests reach files by Windows paths through PosixOsServices and check them by host
// paths under root_, so both sides must agree on the mapping.
class PosixServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and root_ can
    // be taken from it only after the call.
    char pattern[] = "/tmp/posix-services-XXXXXX";
    // A failed assertion here leaves SetUp, and gtest skips the test body but still runs TearDown,
    // with root_ empty.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ + "/C");
    fs::create_directory(root_ + "/D");
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // A file that cannot be opened also reads as "", so a test that must tell a missing file from an
  // empty one has to check existence separately.
  static std::string Slurp(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_;
};

TEST_F(PosixServicesTest, MapsWindowsPathsOntoDriveFolders) {
  // The trailing slash must not show up doubled in the results, and "D" is the current drive, used
  // for paths that start with a backslash but name no drive.
  const PosixOsServices os(root_ + "/", "D");
  // "C:x" is treated like "C:\x", and the drive folder is upper case whatever the letter's case. A
  // relative path gets neither root nor drive: only its separators change, so relative\file
  // becomes relative/file.
  const struct {
    const char* windows;
    std::string host;
  } cases[] = {
      {"C:\\Games\\NHL 09\\nhl2009.exe", root_ + "/C/Games/NHL 09/nhl2009.exe"},
      {"c:\\x", root_ + "/C/x"},
      {"C:/x/y", root_ + "/C/x/y"},
      {"C:x", root_ + "/C/x"},
      {"\\Origin\\NHL 09", root_ + "/D/Origin/NHL 09"},
      {"relative\\file", "relative/file"},
  };
  for (const auto& c : cases) EXPECT_EQ(os.HostPath(c.windows), c.host) << c.windows;

  // Without a root there is no sandbox: "C:" stays in the path as an ordinary name and only the
  // backslashes are turned.
  const PosixOsServices plain;
  EXPECT_EQ(plain.HostPath("C:\\x\\y"), "C:/x/y");
  EXPECT_EQ(plain.HostPath("/tmp\\a"), "/tmp/a");
}

TEST_F(PosixServicesTest, MissingDriveFolderIsAMissingDrive) {
  // Q is the current drive but has no folder under root_, so a path naming Q and a path naming no
  // drive both end at the missing drive.
  PosixOsServices os(root_, "Q");
  EXPECT_FALSE(os.CreateFolderWithParents("Q:\\Games\\NHL 09"));
  EXPECT_FALSE(os.CreateFolderWithParents("\\Games"));  // the current drive is Q
  // Creating parents must stop at the drive: making root_/Q on the way would turn a missing drive
  // into an existing one.
  EXPECT_FALSE(fs::exists(root_ + "/Q"));
  const auto created = os.CreateOrReplaceFile("Q:\\nhl_install_temp.zip");
  EXPECT_FALSE(created.file);
  EXPECT_EQ(created.error_text, std::strerror(ENOENT));

  // The lower-case letter must find folder D, and both missing levels, Games and NHL 09, are made
  // by one call.
  EXPECT_TRUE(os.CreateFolderWithParents("d:\\Games\\NHL 09"));
  EXPECT_TRUE(fs::is_directory(root_ + "/D/Games/NHL 09"));
}

TEST_F(PosixServicesTest, WritesRealFilesAndReadOnlyMeansNoWriteBits) {
  PosixOsServices os(root_);
  {
    // The inner scope ends the file object's life before the content is read back through the host
    // path.
    auto created = os.CreateOrReplaceFile("C:\\a.txt");
    ASSERT_TRUE(created.file);
    created.file->Write("abc", 3);
  }
  EXPECT_EQ(Slurp(root_ + "/C/a.txt"), "abc");
  ASSERT_TRUE(os.SetFileAttributes("C:\\a.txt", platform::kAttributeReadOnly));
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/C/a.txt").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others: a mode of 0444 gives 0 here, while 0644
  // would leave 0200.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // Even where root ignores mode bits, the replace is refused with the system's text.
  const auto created = os.CreateOrReplaceFile("C:\\a.txt");
  EXPECT_FALSE(created.file);
  EXPECT_EQ(created.error_text, std::strerror(EACCES));
}

TEST_F(PosixServicesTest, LinksCountByTheirTargets) {
  PosixOsServices os(root_);
  // The returned file object dies at the end of this statement, which leaves an empty file behind.
  ASSERT_TRUE(os.CreateOrReplaceFile("C:\\file").file);
  ASSERT_TRUE(os.CreateFolderWithParents("C:\\folder"));
  fs::create_symlink(root_ + "/C/file", root_ + "/C/to-file");
  fs::create_directory_symlink(root_ + "/C/folder", root_ + "/C/to-folder");
  // Creating a link does not check its target, so this one points at nothing from the start.
  fs::create_symlink(root_ + "/C/absent", root_ + "/C/dangling");
  EXPECT_TRUE(os.FileExists("C:\\to-file"));
  EXPECT_FALSE(os.FileExists("C:\\to-folder"));
  EXPECT_FALSE(os.FileExists("C:\\dangling"));
  // Deletion works on the link's own name, so it succeeds although FileExists has just said no for
  // the same path.
  EXPECT_TRUE(os.DeleteFile("C:\\dangling")) << "the link itself goes";
  EXPECT_TRUE(os.FileExists("C:\\file"));
}

// mktime with the date's own summer-time rule: in Prague 12:34:56 on 15 July 2009 is 10:34:56
// UTC, and 12:34:56 on 15 January 2009 is 11:34:56 UTC.
TEST_F(PosixServicesTest, LastWriteTimeIsStoredInUtcWithTheDatesOwnOffset) {
  const char* old_tz = ::getenv("TZ");
  // setenv may invalidate what getenv returned, so the value is copied first. Afterwards old_tz
  // serves only as a null test, which keeps an unset TZ apart from an empty one.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Europe/Prague", 1);
  ::tzset();
  PosixOsServices os(root_);
  ASSERT_TRUE(os.CreateOrReplaceFile("C:\\t").file);
  // One summer and one winter date: applying a single offset to both would put one of them 3600
  // seconds off.
  const struct {
    platform::CivilTime local;
    std::time_t utc;
  } cases[] = {
      {{2009, 7, 15, 12, 34, 56}, 1247654096},  // 2009-07-15 10:34:56 UTC
      {{2009, 1, 15, 12, 34, 56}, 1232019296},  // 2009-01-15 11:34:56 UTC
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(os.SetLastWriteTime("C:\\t", c.local));
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/C/t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.utc);
  }
  // TZ belongs to the whole process, so the tests that run after this one would otherwise compute
  // in Prague time.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// A drive folder on another file system: the move copies, keeps the time, removes the source.
TEST_F(PosixServicesTest, MovesAcrossFileSystems) {
  struct stat tmp_st {
  }, shm_st{};
  // With equal device numbers a plain rename would do the move, and the copying path would not be
  // exercised.
  if (::stat(root_.c_str(), &tmp_st) != 0 || ::stat("/dev/shm", &shm_st) != 0 ||
      tmp_st.st_dev == shm_st.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  char pattern[] = "/dev/shm/posix-services-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string other = pattern;
  // The link makes E a drive of the sandbox while its files lie on the other file system.
  fs::create_directory_symlink(other, root_ + "/E");
  PosixOsServices os(root_);
  {
    auto created = os.CreateOrReplaceFile("C:\\fmisc.viv");
    ASSERT_TRUE(created.file);
    created.file->Write("data", 4);
  }
  // A date well in the past, so a copy that merely got the current time cannot pass for one that
  // kept the original's.
  const platform::CivilTime when{2017, 10, 11, 20, 37, 54};
  ASSERT_TRUE(os.SetLastWriteTime("C:\\fmisc.viv", when));
  {
    auto created = os.CreateOrReplaceFile("E:\\taken");
    ASSERT_TRUE(created.file);
  }
  // An existing destination refuses the move. The source must survive that refusal, since the next
  // move uses it again.
  EXPECT_FALSE(os.MoveFile("C:\\fmisc.viv", "E:\\taken"));
  EXPECT_EQ(Slurp(other + "/taken"), "");

  EXPECT_TRUE(os.MoveFile("C:\\fmisc.viv", "E:\\fmisc.viv"));
  EXPECT_FALSE(fs::exists(root_ + "/C/fmisc.viv"));
  EXPECT_EQ(Slurp(other + "/fmisc.viv"), "data");
  EXPECT_EQ(os.GetLastWriteTime("E:\\fmisc.viv"), when);
  std::error_code error;
  // TearDown's remove_all deletes the link E without following it, so the folder behind it has to
  // be removed here.
  fs::remove_all(other, error);
}

TEST_F(PosixServicesTest, RegistryTableBehavesLikeTheRegistry) {
  PosixOsServices os(root_);
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\nhl2009.exe";
  // "C:" in UTF-16 little-endian with its terminator: three units of two bytes, the 6 bytes that
  // the size checks below expect.
  const std::vector<uint8_t> text = {'C', 0, ':', 0, 0, 0};
  // The empty name is the key's default value. Setting a value also brings the key and its parents
  // into being.
  os.SetRegistryValue(RegistryRoot::kLocalMachine, key, "", platform::kRegSz, text);
  os.AddRegistryKey(RegistryRoot::kCurrentUser, "Software\\Empty");

  EXPECT_EQ(
      os.OpenRegistryKey(RegistryRoot::kLocalMachine, "software\\microsoft", platform::kKeyRead)
          .error,
      platform::kErrorSuccess)
      << "parents of a key exist, in any letter case";
  EXPECT_EQ(os.OpenRegistryKey(RegistryRoot::kCurrentUser, key, platform::kKeyRead).error,
            platform::kErrorFileNotFound)
      << "roots are separate";
  EXPECT_EQ(
      os.OpenRegistryKey(RegistryRoot::kLocalMachine, "SOFTWARE\\Micro", platform::kKeyRead).error,
      platform::kErrorFileNotFound)
      << "a prefix of a name is no key";

  auto opened = os.OpenRegistryKey(RegistryRoot::kLocalMachine, key, platform::kKeyRead);
  ASSERT_TRUE(opened.key);
  // Starting at 99 shows up a call that reports success without filling in its results.
  uint32_t type = 99, size = 99;
  ASSERT_EQ(opened.key->QueryValue("", type, size), platform::kErrorSuccess);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 6u);
  uint8_t buffer[8] = {};
  // The capacity goes in as the buffer's size and comes back as the value's: 4 is too small for 6
  // bytes, so the call fails but reports 6. It has to be set again before the next read.
  uint32_t capacity = 4;
  EXPECT_EQ(opened.key->ReadValue("", buffer, capacity), platform::kErrorMoreData);
  EXPECT_EQ(capacity, 6u);
  capacity = sizeof buffer;
  ASSERT_EQ(opened.key->ReadValue("", buffer, capacity), platform::kErrorSuccess);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + capacity), text);
  EXPECT_EQ(opened.key->QueryValue("Path", type, size), platform::kErrorFileNotFound);

  // An open key sees later changes, as a Windows key handle does.
  os.SetRegistryValue(RegistryRoot::kLocalMachine, key, "Path", platform::kRegDword, {1, 0, 0, 0});
  // The value was stored as "Path", so this also checks that value names ignore letter case.
  ASSERT_EQ(opened.key->QueryValue("path", type, size), platform::kErrorSuccess);
  EXPECT_EQ(type, platform::kRegDword);

  auto empty =
      os.OpenRegistryKey(RegistryRoot::kCurrentUser, "SOFTWARE\\EMPTY", platform::kKeyRead);
  ASSERT_TRUE(empty.key);
  // The key opens although it holds nothing, so a missing value and a missing key are told apart
  // by which call fails.
  EXPECT_EQ(empty.key->QueryValue("", type, size), platform::kErrorFileNotFound);
}

TEST_F(PosixServicesTest, ResourcesAndEnvironmentComeFromTables) {
  PosixOsServices os(root_);
  os.AddResource("4K", platform::kRcData, {1, 2, 3});
  const auto found = os.FindResource("4k", platform::kRcData);  // names ignore case
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::vector<uint8_t>(found->begin(), found->end()), (std::vector<uint8_t>{1, 2, 3}));
  // Name and type must both match: the name exists, but not under type 3.
  EXPECT_FALSE(os.FindResource("4K", 3).has_value());
  EXPECT_FALSE(os.FindResource("1080", platform::kRcData).has_value());

  EXPECT_FALSE(os.GetEnvironmentVariable("TEMP").has_value()) << "the real one is not read";
  os.SetEnvironmentVariable("TEMP", "C:\\Temp");
  EXPECT_EQ(os.GetEnvironmentVariable("Temp"), "C:\\Temp");
  os.SetEnvironmentVariable("TMP", "");
  EXPECT_FALSE(os.GetEnvironmentVariable("TMP").has_value()) << "empty counts as unset";
  // nullopt removes the variable, while the empty string above is a set value that reads as unset.
  os.SetEnvironmentVariable("TEMP", std::nullopt);
  EXPECT_FALSE(os.GetEnvironmentVariable("TEMP").has_value());

  EXPECT_EQ(os.WindowsFolder(), "C:\\Windows");
  os.SetWindowsFolder("D:\\WINNT");
  EXPECT_EQ(os.WindowsFolder(), "D:\\WINNT");
}

TEST_F(PosixServicesTest, LaunchesAndPausesAreRecordedNotPerformed) {
  PosixOsServices os(root_);
  os.ShellExecute("open", "regedit.exe", "/s \"C:\\Games\\NHL 09\\NHL 09.reg\"", "",
                  platform::kSwHide);
  os.Sleep(3'600'000);  // would outlast the test's time limit if it waited
  // This launch has a folder and no arguments, the first one the reverse, so mixing up the two
  // parameters would show in the record.
  os.ShellExecute("open", "C:\\Games\\NHL 09\\BHimport26.bat", "", "C:\\Games\\NHL 09",
                  platform::kSwShowNormal);
  const std::vector<platform::ShellLaunch> expected = {
      {"open", "regedit.exe", "/s \"C:\\Games\\NHL 09\\NHL 09.reg\"", "", platform::kSwHide},
      {"open", "C:\\Games\\NHL 09\\BHimport26.bat", "", "C:\\Games\\NHL 09",
       platform::kSwShowNormal},
  };
  // Comparing whole lists checks number and order too. Launches and pauses are kept in separate
  // lists, so their order relative to each other is not covered.
  EXPECT_EQ(os.launches(), expected);
  EXPECT_EQ(os.sleeps(), std::vector<uint32_t>{3'600'000});
}

// The restorer's stand-in: the file a test names, copied over the destination; a read-only
// destination stays, as Windows keeps it.
TEST_F(PosixServicesTest, WriteRestorerCopiesTheNamedProgram) {
  PosixOsServices os(root_, "C");
  std::string error;
  EXPECT_FALSE(os.WriteRestorer("C:\\restorer.exe", error));
  EXPECT_EQ(error, "the running program's file is not known");
  EXPECT_EQ(os.RestorerSize(), 0u);

  // The temporary stream closes at the end of the statement, so all 100,000 bytes are in the file
  // before its size is asked for.
  std::ofstream(root_ + "/C/program.exe", std::ios::binary) << std::string(100'000, 'p');
  os.SetRunningProgram("C:\\program.exe");
  EXPECT_EQ(os.RestorerSize(), 100'000u);
  std::ofstream(root_ + "/C/restorer.exe") << "an older restorer";
  ASSERT_TRUE(os.WriteRestorer("C:\\restorer.exe", error)) << error;
  EXPECT_EQ(Slurp(root_ + "/C/restorer.exe"), std::string(100'000, 'p'));

  EXPECT_FALSE(os.WriteRestorer("C:\\no such folder\\restorer.exe", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(root_ + "/C/no such folder"));

  ASSERT_TRUE(os.SetFileAttributes("C:\\restorer.exe", platform::kAttributeReadOnly));
  // The program's content changes first, so an overwritten restorer could not be mistaken for one
  // left alone.
  std::ofstream(root_ + "/C/program.exe", std::ios::binary) << "a newer program";
  EXPECT_FALSE(os.WriteRestorer("C:\\restorer.exe", error));
  EXPECT_EQ(Slurp(root_ + "/C/restorer.exe"), std::string(100'000, 'p'));
}

// A folder still to be made lies on the volume of its deepest existing folder; a drive that
// is missing has no volume.
TEST_F(PosixServicesTest, DescribeVolumeOfAFolderStillToBeMade) {
  PosixOsServices os(root_, "C");
  const auto existing = os.DescribeVolume("C:\\");
  const auto planned = os.DescribeVolume("C:\\Games\\NHL 09\\");
  ASSERT_TRUE(existing && planned);
  EXPECT_EQ(planned->id, existing->id);
  EXPECT_GT(planned->free_bytes, 0u);
  // The search for an existing parent must end at the drive: going one step further would reach
  // the sandbox root, which exists, and give Q a volume.
  EXPECT_FALSE(os.DescribeVolume("Q:\\Games\\NHL 09"));
}

// The other handle a file is flushed through while it is written stays open on its own.
TEST_F(PosixServicesTest, AFlushHandleOutlivesTheFileItCameFrom) {
  PosixOsServices os(root_ + "/", "C");
  platform::CreateFileResult created = os.CreateOrReplaceFile("C:\\big.bin");
  ASSERT_TRUE(created.file);
  ASSERT_EQ(created.file->Write("written", 7), 7u);
  std::unique_ptr<platform::File> other = created.file->FlushHandle();
  ASSERT_TRUE(other);
  // The original goes first, so the flush and the size below depend on the second handle alone.
  created.file.reset();
  EXPECT_TRUE(other->Flush());
  EXPECT_EQ(other->Size(), 7u);
  EXPECT_EQ(Slurp(root_ + "/C/big.bin"), "written");
}

TEST(PosixSystemServices, IsOneUnsandboxedInstance) {
  auto* services = dynamic_cast<PosixOsServices*>(&platform::SystemServices());
  ASSERT_NE(services, nullptr);
  // A second call must return the same object, not an equal one.
  EXPECT_EQ(services, &platform::SystemServices());
  EXPECT_EQ(services->HostPath("a\\b"), "a/b");
}

// The lock is the system's, not the process's memory: a child process that holds it keeps
// this process out, and when the child is killed (SIGKILL: no destructor runs) the lock is
// free again at once, its leftover file taken over and deleted by the next holder.
TEST_F(PosixServicesTest, LockFileIsLetGoWhenItsHolderIsKilled) {
  PosixOsServices os(root_, "C");
  const std::string lock = "C:\\game.lock";
  // The child reports through this pipe once it has tried for the lock, so the parent does not
  // race it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must never return into gtest, or it would run the remaining tests a second time;
    // it ends by a signal or by _exit.
    PosixOsServices own(root_, "C");
    platform::LockFileResult held = own.LockFile(lock);
    const char answer = held.lock ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::alarm(60);  // ends it also when the test stops before it kills it
    ::pause();    // until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  // The parent has closed its own write end, so if the child dies without answering, read returns
  // 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y');
  const platform::LockFileResult refused = os.LockFile(lock);
  EXPECT_FALSE(refused.lock);
  // held_elsewhere tells a lock that someone else has from a lock file that cannot be opened for
  // another reason.
  EXPECT_TRUE(refused.held_elsewhere);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting makes sure the child is really gone, and its lock with it, before this process tries
  // again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(root_ + "/C/game.lock"));  // a kill deletes nothing here
  {
    // The lock lives only in this scope; its release at the closing brace is what deletes the file
    // checked for afterwards.
    platform::LockFileResult taken = os.LockFile(lock);
    EXPECT_TRUE(taken.lock) << taken.error_text;
  }
  EXPECT_FALSE(fs::exists(root_ + "/C/game.lock"));
}

}  // namespace
