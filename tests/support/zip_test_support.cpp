/*
 * Gives archive tests a throwaway folder, file helpers that work through OsServices, wrappers that
 * count calls or make them fail, and edits to an archive's bytes. ScratchFolder supplies both the
 * folder and the services: sandboxed ones of its own off Windows, the system's on Windows.
 * ForwardingServices hands its calls to the object it wraps; FaultyServices builds on it to limit
 * writes, count reads and fail flushes. The files FaultyServices hands out keep references to its
 * counters, so it must outlive them. ToZip64 rewrites a finished plain archive in memory and
 * leaves the entry data where it was.
 */
#include "tests/support/zip_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "base/byte_order.h"

#ifndef _WIN32
#include "platform/os_services_posix.h"
#endif

namespace zip_test {
namespace {

// The random part keeps test processes running at the same time apart; the counter keeps folders
// of one process apart even if the random numbers repeat.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  std::random_device random;
  return "zip-test-" + std::to_string(random()) + "-" + std::to_string(counter++);
}

// Goes through u8string because path::string() on Windows gives the active code page, which would
// damage names outside it. The copy turns char8_t into the plain char the services take.
std::string ToUtf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The reverse of ToUtf8: a path built straight from a char string would be read in the active code
// page on Windows.
std::filesystem::path FromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

ScratchFolder::ScratchFolder() {
  host_root_ = std::filesystem::temp_directory_path() / UniqueName();
#ifdef _WIN32
  host_folder_ = host_root_;
  std::filesystem::create_directories(host_folder_);
  // Path() adds its own backslash, so trailing separators are cut off here to avoid a doubled one.
  path_ = ToUtf8(host_folder_);
  while (!path_.empty() && (path_.back() == '\\' || path_.back() == '/')) path_.pop_back();
#else
  // Drive C of the sandbox; the folder is C:\scratch.
  host_folder_ = host_root_ / "C" / "scratch";
  // Creates the drive folder "C" and "scratch" below it in one call.
  std::filesystem::create_directories(host_folder_);
  path_ = "C:\\scratch";
  auto services = std::make_unique<platform::PosixOsServices>(ToUtf8(host_root_), "C");
  // The same small resource that the Windows test program links in.
  std::ifstream small(INSTALACE_SOURCE_DIR "/tests/win32/small.txt", std::ios::binary);
  // The stream iterators copy the file byte for byte, with no line end conversion, so the resource
  // has exactly the file's bytes.
  services->AddResource("SMALL", platform::kRcData,
                        std::vector<uint8_t>(std::istreambuf_iterator<char>(small), {}));
  own_services_ = std::move(services);
#endif
}

ScratchFolder::~ScratchFolder() {
  // Only the error_code overloads are used from here on, so a failed cleanup does not throw out of
  // the destructor.
  std::error_code error;
#ifdef _WIN32
  // The extended form reaches folders deeper than the classic path limit too.
  const std::filesystem::path root = L"\\\\?\\" + host_root_.wstring();
#else
  const std::filesystem::path& root = host_root_;
#endif
  // Read-only files would keep Windows from removing them.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Off Windows it is a folder's own write permission that decides whether its contents can be
    // removed, so folders get it as well as files. A failure here does not end the walk, because
    // the increment that follows sets the error anew.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, error);
  }
  std::filesystem::remove_all(root, error);
}

platform::OsServices& ScratchFolder::os() {
  // own_services_ is filled only off Windows, so an empty pointer means the real system is used.
  return own_services_ ? *own_services_ : platform::SystemServices();
}

// The path as the services take it, with backslashes on every platform. Off Windows, "a\b.txt"
// gives "C:\scratch\a\b.txt".
std::string ScratchFolder::Path(std::string_view relative) const {
  return path_ + "\\" + std::string(relative);
}

// The same file as Path(relative), but as the host's own file functions see it. Off Windows,
// "a\b.txt" becomes "C/scratch/a/b.txt" below host_root_.
std::filesystem::path ScratchFolder::HostPath(std::string_view relative) const {
  std::string host(relative);
#ifndef _WIN32
  // Elsewhere than on Windows a backslash is an ordinary character of a file name, so without this
  // the whole relative path would name one file.
  std::replace(host.begin(), host.end(), '\\', '/');
#endif
  return host_folder_ / FromUtf8(host);
}

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Must return void for the ASSERT macros. A failed one leaves only this function, so the calling
// test goes on unless it checks for fatal failures itself.
void WriteFile(platform::OsServices& os, const std::string& path,
               const std::vector<uint8_t>& bytes) {
  platform::CreateFileResult created = os.CreateOrReplaceFile(path);
  ASSERT_TRUE(created.file) << path << ": " << created.error_text;
  // One Write call has to take everything: a short write counts as a failure and is not continued.
  ASSERT_EQ(created.file->Write(bytes.data(), bytes.size()), bytes.size()) << path;
}

// Returns nothing only when the file cannot be opened; an empty file gives an empty vector.
std::optional<std::vector<uint8_t>> ReadFile(platform::OsServices& os, const std::string& path) {
  std::unique_ptr<platform::File> file = os.OpenFileForReading(path);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
  size_t done = 0;
  // Read may return less than asked for, so it is repeated until the size reported at the start is
  // reached or nothing more comes.
  while (done < bytes.size()) {
    size_t got = file->Read(bytes.data() + done, bytes.size() - done);
    if (got == 0) break;
    done += got;
  }
  // Drops the zero bytes left at the end when reading stopped early.
  bytes.resize(done);
  return bytes;
}

std::string ReadText(platform::OsServices& os, const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = ReadFile(os, path);
  // The marker lets one string comparison tell a missing file from an empty one, which gives "".
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<absent>";
}

// Replaces the first placeholder only; a message without one comes back unchanged.
std::string WithArchive(std::string message, const std::string& archive) {
  constexpr std::string_view kPlaceholder = "<archive>";
  if (const size_t at = message.find(kPlaceholder); at != std::string::npos) {
    message.replace(at, kPlaceholder.size(), archive);
  }
  return message;
}

// Whole seconds since 1970 in UTC, or nothing if the time cannot be read, for example when the
// file is missing.
std::optional<int64_t> UtcWriteTime(const std::filesystem::path& host_path) {
  std::error_code error;
  std::filesystem::file_time_type written = std::filesystem::last_write_time(host_path, error);
  if (error) return std::nullopt;
  // The file clock's epoch differs between C++ libraries, so its count means nothing until it is
  // converted to system time.
  auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// A snapshot to compare before and after an operation: equal maps mean the same names, contents,
// write times and permissions. A missing folder gives an empty map, just as an empty folder does.
std::map<std::string, std::string> TreeState(const std::filesystem::path& host_folder) {
  std::map<std::string, std::string> state;
  std::error_code error;
  if (!std::filesystem::is_directory(host_folder, error)) return state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host_folder)) {
    // The generic form has forward slashes on every platform, so expected keys can be written one
    // way.
    const auto name = entry.path().lexically_relative(host_folder).generic_u8string();
    const std::string relative(name.begin(), name.end());
    if (entry.is_directory()) {
      // Folders get no time or permissions, since adding or removing a file inside would change
      // the folder's time.
      state[relative] = "<folder>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto written = std::filesystem::last_write_time(entry.path(), error);
    const auto perms = std::filesystem::status(entry.path(), error).permissions();
    // The time is in raw file clock ticks, finer than seconds, so a quick rewrite with the same
    // content can still show. A file "hi" with mode 0644 gives "hi @<ticks> 420", the permissions
    // being in decimal.
    state[relative] = content + " @" + std::to_string(written.time_since_epoch().count()) + " " +
                      std::to_string(static_cast<int>(perms));
  }
  return state;
}

// --- ForwardingServices -------------------------------------------------------------------

platform::OpenKeyResult ForwardingServices::OpenRegistryKey(platform::RegistryRoot root,
                                                            const std::string& path,
                                                            uint32_t access) {
  // Results and error codes pass back unchanged, here and in the methods below, so a derived class
  // needs to override only the calls it watches or breaks.
  return inner_.OpenRegistryKey(root, path, access);
}
platform::OpenKeyResult ForwardingServices::CreateRegistryKey(platform::RegistryRoot root,
                                                              const std::string& path) {
  return inner_.CreateRegistryKey(root, path);
}
long ForwardingServices::DeleteRegistryKeyTree(platform::RegistryRoot root,
                                               const std::string& path) {
  return inner_.DeleteRegistryKeyTree(root, path);
}
std::optional<std::span<const uint8_t>> ForwardingServices::FindResource(const std::string& name,
                                                                         int type) {
  return inner_.FindResource(name, type);
}
std::optional<std::string> ForwardingServices::GetEnvironmentVariable(const std::string& name) {
  return inner_.GetEnvironmentVariable(name);
}
std::string ForwardingServices::WindowsFolder() {
  return inner_.WindowsFolder();
}
platform::CreateFileResult ForwardingServices::CreateOrReplaceFile(const std::string& path) {
  return inner_.CreateOrReplaceFile(path);
}
std::unique_ptr<platform::File> ForwardingServices::OpenFileForReading(const std::string& path) {
  return inner_.OpenFileForReading(path);
}
bool ForwardingServices::CreateFolderWithParents(const std::string& path) {
  return inner_.CreateFolderWithParents(path);
}
bool ForwardingServices::FileExists(const std::string& path) {
  return inner_.FileExists(path);
}
bool ForwardingServices::DeleteFile(const std::string& path) {
  return inner_.DeleteFile(path);
}
bool ForwardingServices::MoveFile(const std::string& from, const std::string& to) {
  return inner_.MoveFile(from, to);
}
bool ForwardingServices::CopyFile(const std::string& from, const std::string& to,
                                  std::string& error_text) {
  // The wrapped object does the whole copy on itself, so a derived class's CreateOrReplaceFile
  // does not see it and BudgetFile's limits do not apply to it.
  return inner_.CopyFile(from, to, error_text);
}
bool ForwardingServices::RemoveFolder(const std::string& path) {
  return inner_.RemoveFolder(path);
}
bool ForwardingServices::SetLastWriteTime(const std::string& path,
                                          const platform::CivilTime& local) {
  return inner_.SetLastWriteTime(path, local);
}
std::optional<platform::CivilTime> ForwardingServices::GetLastWriteTime(const std::string& path) {
  return inner_.GetLastWriteTime(path);
}
bool ForwardingServices::SetFileAttributes(const std::string& path, uint32_t attributes) {
  return inner_.SetFileAttributes(path, attributes);
}
std::optional<uint32_t> ForwardingServices::GetFileAttributes(const std::string& path) {
  return inner_.GetFileAttributes(path);
}
void ForwardingServices::ShellExecute(const std::string& verb, const std::string& file,
                                      const std::string& parameters, const std::string& folder,
                                      int show) {
  inner_.ShellExecute(verb, file, parameters, folder, show);
}
void ForwardingServices::Sleep(uint32_t milliseconds) {
  inner_.Sleep(milliseconds);
}
platform::CivilTime ForwardingServices::CurrentLocalTime() {
  return inner_.CurrentLocalTime();
}
long ForwardingServices::ProbeCreate(const std::string& folder, bool subfolder) {
  return inner_.ProbeCreate(folder, subfolder);
}
platform::LockFileResult ForwardingServices::LockFile(const std::string& path) {
  return inner_.LockFile(path);
}
bool ForwardingServices::IsElevated() {
  return inner_.IsElevated();
}

bool ForwardingServices::WriteRestorer(const std::string& to, std::string& error_text) {
  return inner_.WriteRestorer(to, error_text);
}
uint64_t ForwardingServices::RestorerSize() {
  return inner_.RestorerSize();
}
std::optional<platform::VolumeInfo> ForwardingServices::DescribeVolume(const std::string& path) {
  return inner_.DescribeVolume(path);
}
std::vector<platform::FileHolder> ForwardingServices::ProgramsHolding(const std::string& path,
                                                                      const std::string& folder) {
  return inner_.ProgramsHolding(path, folder);
}

long ForwardingServices::DeleteRegistryKeyIfEmpty(platform::RegistryRoot root,
                                                  const std::string& path) {
  return inner_.DeleteRegistryKeyIfEmpty(root, path);
}

bool ForwardingServices::RenameReplacing(const std::string& from, const std::string& to,
                                         std::string& error_text) {
  return inner_.RenameReplacing(from, to, error_text);
}

bool ForwardingServices::IsReplaceable(const std::string& path) {
  return inner_.IsReplaceable(path);
}

bool ForwardingServices::CreateHardLink(const std::string& link, const std::string& target) {
  return inner_.CreateHardLink(link, target);
}

bool ForwardingServices::FlushFile(const std::string& path) {
  return inner_.FlushFile(path);
}

std::optional<size_t> ForwardingServices::FlushFiles(std::span<const std::string> paths) {
  return inner_.FlushFiles(paths);
}

// --- FaultyServices -----------------------------------------------------------------------

namespace {

// A handle whose flush fails as a disk that lost the data says so.
class UnflushableFile : public platform::File {
 public:
  // Moves no data and holds no real file; the object exists for the answer of Flush and the text
  // that goes with it.
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t) override { return 0; }
  bool Seek(uint64_t) override { return false; }
  uint64_t Size() override { return 0; }
  bool Flush() override { return false; }
  std::string ErrorText() override { return zip_test::kDeviceError; }
};

// Passes everything to a real file but stores no more than the shared budget allows, and at most
// per_write bytes in one call, to play a filling disk and short writes.
class BudgetFile : public platform::File {
 public:
  BudgetFile(std::unique_ptr<platform::File> inner, size_t& budget, size_t per_write,
             bool flush_ahead_fails)
      : inner_(std::move(inner)),
        budget_(budget),
        per_write_(per_write),
        flush_ahead_fails_(flush_ahead_fails) {}
  size_t Read(void* buffer, size_t size) override { return inner_->Read(buffer, size); }
  size_t Write(const void* buffer, size_t size) override {
    // With a budget of 10 and per_write of 4, a caller writing 12 bytes in a loop gets 4, 4, 2 and
    // then 0.
    size_t allowed = std::min({size, budget_, per_write_});
    if (allowed == 0) {
      full_ = true;
      return 0;
    }
    size_t stored = inner_->Write(buffer, allowed);
    // Charges what was really stored, so a short write of the inner file does not use up budget
    // for bytes that never arrived.
    budget_ -= stored;
    return stored;
  }
  bool Seek(uint64_t offset) override { return inner_->Seek(offset); }
  uint64_t Size() override { return inner_->Size(); }
  bool Flush() override { return inner_->Flush(); }
  bool WriteOut() override { return inner_->WriteOut(); }
#ifndef _WIN32
  std::unique_ptr<platform::File> FlushHandle() override {
    // Only the separate flush handle fails; Flush on this file itself still goes to the real one.
    if (flush_ahead_fails_) return std::make_unique<UnflushableFile>();
    return inner_->FlushHandle();
  }
#endif
  // As the system words a full disk.
  std::string ErrorText() override {
    // Once a write has been refused, this text hides whatever the inner file would report, as
    // full_ is not cleared again.
    return full_ ? "There is not enough space on the disk." : inner_->ErrorText();
  }

 private:
  std::unique_ptr<platform::File> inner_;
  // A reference into the FaultyServices, so all files it creates draw on one budget, like files on
  // one disk.
  size_t& budget_;
  size_t per_write_;
  bool flush_ahead_fails_;
  bool full_ = false;
};

// Keeps the number of open files by its own lifetime: the count goes up on construction and down
// on destruction, so a handle still held shows as a count above zero.
class CountedFile : public platform::File {
 public:
  CountedFile(std::unique_ptr<platform::File> inner, int& open_now, uint64_t& bytes_read)
      : inner_(std::move(inner)), open_now_(open_now), bytes_read_(bytes_read) {
    ++open_now_;
  }
  ~CountedFile() override { --open_now_; }
  size_t Read(void* buffer, size_t size) override {
    const size_t read = inner_->Read(buffer, size);
    // Counts the bytes delivered, not those asked for.
    bytes_read_ += read;
    return read;
  }
  size_t Write(const void* buffer, size_t size) override { return inner_->Write(buffer, size); }
  bool Seek(uint64_t offset) override { return inner_->Seek(offset); }
  uint64_t Size() override { return inner_->Size(); }
  bool Flush() override { return inner_->Flush(); }
  bool WriteOut() override { return inner_->WriteOut(); }

 private:
  std::unique_ptr<platform::File> inner_;
  int& open_now_;
  uint64_t& bytes_read_;
};

}  // namespace

platform::CreateFileResult FaultyServices::CreateOrReplaceFile(const std::string& path) {
  // Recorded before the attempt, so paths whose creation fails are in the list too.
  created.push_back(path);
  platform::CreateFileResult result = inner_.CreateOrReplaceFile(path);
  if (result.file)
    result.file =
        std::make_unique<BudgetFile>(std::move(result.file), budget, per_write, flush_ahead_fails);
  return result;
}

std::unique_ptr<platform::File> FaultyServices::OpenFileForReading(const std::string& path) {
  std::unique_ptr<platform::File> file = inner_.OpenFileForReading(path);
  // A failed open is not counted and goes back as null.
  if (!file) return file;
  ++reads_opened;
  return std::make_unique<CountedFile>(std::move(file), reads_open_now, bytes_read);
}

std::optional<size_t> FaultyServices::FlushFiles(std::span<const std::string> paths) {
  // The real flush runs even when a failure is to be reported, so the files are handled as usual
  // and only the answer changes.
  const std::optional<size_t> failed = inner_.FlushFiles(paths);
  // The index counts within this one call. With flush_fails_at at 2, three paths report 2 as
  // failed, while two paths give the real result.
  if (flush_fails_at && *flush_fails_at < paths.size()) return flush_fails_at;
  return failed;
}

// --- Archive surgery ----------------------------------------------------------------------

size_t Find(const std::vector<uint8_t>& bytes, std::string_view text, size_t from) {
  auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                        text.begin(), text.end());
  // The failure does not stop the test. The result is then the size of the archive, at which the
  // Put functions throw instead of writing.
  EXPECT_NE(it, bytes.end()) << "not in the archive: " << text;
  return static_cast<size_t>(it - bytes.begin());
}

// Each checks the last byte's place first, so a bad offset fails loudly instead of writing
// past the end.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  // Called only for its bounds check: at() throws std::out_of_range, whereas the [] below checks
  // nothing.
  bytes.at(at + 1);
  base::PutLittleEndian16(&bytes[at], value);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes.at(at + 3);
  base::PutLittleEndian32(&bytes[at], value);
}

void Put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
  bytes.at(at + 7);
  base::PutLittleEndian64(&bytes[at], value);
}

namespace {

// Get32 and Get16 check the last byte's place as the Put functions do, so a cut-off archive throws
// instead of being read past its end.
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  bytes.at(at + 3);
  return base::GetLittleEndian32(&bytes[at]);
}

uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
  bytes.at(at + 1);
  return base::GetLittleEndian16(&bytes[at]);
}

// The new bytes are zero, so ToZip64 writes only the fields that differ from zero. Growing may
// move the buffer, so positions in it are kept as indexes, not pointers.
void Append(std::vector<uint8_t>& out, size_t size) {
  out.resize(out.size() + size);
}

}  // namespace

// Rebuilds the central directory and the end records in ZIP64 form. The archive must have no
// comment at its end, and its directory entries no extra field or comment of their own. Values set
// in the options are written as given, without a check, so a test can make the records contradict
// the archive.
std::vector<uint8_t> ToZip64(const std::vector<uint8_t>& zip, const Zip64Options& options) {
  // The end record is 22 bytes when there is no archive comment, so it is found by counting back
  // rather than by searching.
  const size_t end = zip.size() - 22;
  const uint16_t count = Get16(zip, end + 10);
  const uint32_t directory_offset = Get32(zip, end + 16);

  // Entry data and local headers are copied as they are. Nothing before the directory moves, so
  // the local header offsets stay valid.
  std::vector<uint8_t> out(zip.begin(), zip.begin() + directory_offset);
  size_t at = directory_offset;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t name_length = Get16(zip, at + 28);
    const size_t header = out.size();
    // Takes the fixed 46 bytes of the directory entry and the name after it.
    out.insert(out.end(), zip.begin() + static_cast<std::ptrdiff_t>(at),
               zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_length));
    if (options.extra_fields) {
      const uint32_t compressed = Get32(zip, at + 20), uncompressed = Get32(zip, at + 24),
                     offset = Get32(zip, at + 42);
      // All ones in a 32-bit field tells the reader to take the value from the ZIP64 extra field.
      Put32(out, header + 20, 0xFFFFFFFF);
      Put32(out, header + 24, 0xFFFFFFFF);
      Put32(out, header + 42, 0xFFFFFFFF);
      // The length of the extra field: 4 bytes for its tag and size, then three values of 8 bytes.
      Put16(out, header + 30, 4 + 24);
      const size_t extra = out.size();
      Append(out, 4 + 24);
      Put16(out, extra, 0x0001);
      Put16(out, extra + 2, 24);
      // The format fixes this order, uncompressed before compressed, which is the reverse of the
      // two fields in the entry itself.
      Put64(out, extra + 4, uncompressed);
      Put64(out, extra + 12, compressed);
      Put64(out, extra + 20, offset);
    }
    // Steps through the source, whose entries are shorter than the new ones once extra fields are
    // added, so it cannot follow the size of out.
    at += 46 + name_length;
  }
  // Measured on the new directory. One entry named "a.txt" takes 46 + 5 = 51 bytes, or 79 with its
  // 28 bytes of extra field.
  const uint64_t directory_size = out.size() - directory_offset;

  const size_t record = out.size();
  Append(out, 56);
  Put32(out, record, 0x06064B50);
  // The record's size leaves out its signature and this field itself, 4 + 8 bytes, so 44 is
  // stored.
  Put64(out, record + 4, 56 - 12);
  // Version 4.5 of the format, the first with ZIP64, as both the version made by and the version
  // needed.
  Put16(out, record + 12, 45);
  Put16(out, record + 14, 45);
  // The two counts are equal in a one-disk archive; the options can set them apart.
  Put64(out, record + 24, options.entries_this_disk.value_or(count));
  Put64(out, record + 32, options.entries_total.value_or(count));
  Put64(out, record + 40, directory_size);
  Put64(out, record + 48, options.directory_offset.value_or(directory_offset));

  const size_t locator = out.size();
  Append(out, 20);
  Put32(out, locator, 0x07064B50);
  // The reader reaches the ZIP64 record through this offset, so overriding it sends the reader to
  // another place while the record stays intact.
  Put64(out, locator + 8, options.record_offset.value_or(record));
  // The total number of disks; the number of the disk with the record, at offset 4, stays zero.
  Put32(out, locator + 16, 1);

  const size_t end_record = out.size();
  Append(out, 22);
  Put32(out, end_record, 0x06054B50);
  // Filled counts, size and offset send the reader to the ZIP64 record. The disk numbers and the
  // comment length stay zero, so the archive again ends in exactly 22 bytes.
  Put16(out, end_record + 8, 0xFFFF);
  Put16(out, end_record + 10, 0xFFFF);
  Put32(out, end_record + 12, 0xFFFFFFFF);
  Put32(out, end_record + 16, 0xFFFFFFFF);
  return out;
}

}  // namespace zip_test
