/*
 * Puts a file's new contents on disk beside the old ones and swaps them in with one rename, and
 * derives the temporary names this needs. An AtomicFile holds the target path, the partial name
 * computed from it and a flag that says whether the partial file is its own to delete. Creating,
 * writing, flushing and renaming must happen in that order; the rename clears the flag, and the
 * destructor then leaves the disk alone. WriteWhole and CopyWhole run the sequence from bytes in
 * memory and from an existing file.
 */
#include "install/atomic_file.h"

#include <utility>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/text.h"

namespace install {
namespace {

constexpr char kNamePrefix[] = "~instalace-";
constexpr char kPartialExtension[] = ".new";
constexpr char kSecondExtension[] = ".old";
constexpr char kEarlierPartialSuffix[] = ".instalace-new";
constexpr char kEarlierSecondSuffix[] = ".instalace-old";

// The name is made from the file's own name, after its folder's separator.
std::string ShortNameFor(const std::string& path, const char* extension) {
  // Without a separator find_last_of gives npos, and adding 1 wraps it to 0. For "C:\g\a.big" the
  // start is 5: the folder "C:\g\" is kept and only "a.big" is hashed.
  const size_t start = path.find_last_of("\\/") + 1;  // 0 when there is no folder
  return path.substr(0, start) + kNamePrefix +
         base::HexDigits(base::Fnv1a32(std::string_view(path).substr(start)), 8) + extension;
}

}  // namespace

std::string PartialNameFor(const std::string& path) {
  return ShortNameFor(path, kPartialExtension);
}

std::string SecondNameFor(const std::string& path) {
  return ShortNameFor(path, kSecondExtension);
}

std::string EarlierPartialNameFor(const std::string& path) {
  return path + kEarlierPartialSuffix;
}

std::string EarlierSecondNameFor(const std::string& path) {
  return path + kEarlierSecondSuffix;
}

std::string StreamWriteErrorFor(const std::string& file, const std::string& reason) {
  if (reason.empty()) return messages::Format(messages::kStreamWriteErrorIn, {file});
  return messages::Format(messages::kStreamWriteErrorInWithReason, {file, reason});
}

bool DeleteFileEvenReadOnly(platform::OsServices& os, const std::string& path) {
  if (os.DeleteFile(path)) return true;
  return os.SetFileAttributes(path, platform::kAttributeNormal) && os.DeleteFile(path);
}

// partial_ is computed from the member path_, since the parameter has been moved from; this relies
// on path_ being declared before partial_.
AtomicFile::AtomicFile(platform::OsServices& os, std::string path)
    : os_(os), path_(std::move(path)), partial_(PartialNameFor(path_)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : os_(other.os_),
      path_(std::move(other.path_)),
      partial_(std::move(other.partial_)),
      owned_(other.owned_) {
  // Otherwise the moved-from object's destructor would delete the file that now belongs to the new
  // one.
  other.owned_ = false;
}

AtomicFile::~AtomicFile() {
  // owned_ is true from construction, so a partial file made without Create, as in CopyWhole, is
  // removed too.
  if (owned_ && os_.FileExists(partial_)) DeleteFileEvenReadOnly(os_, partial_);
}

platform::CreateFileResult AtomicFile::Create() {
  owned_ = true;
  return os_.CreateOrReplaceFile(partial_);
}

bool AtomicFile::Flush() {
  return os_.FlushFile(partial_);
}

bool AtomicFile::PutInPlace(std::string& error_text) {
  if (!os_.RenameReplacing(partial_, path_, error_text)) return false;
  owned_ = false;
  return true;
}

void AtomicFile::WriteWhole(platform::OsServices& os, const std::string& path,
                            const std::string& bytes) {
  AtomicFile file(os, path);
  const auto fail = [&](const std::string& why) {
    return Exception(messages::Format(messages::kCannotWriteRecord, {path, why}));
  };
  {
    // `created` lives only in this block, so the file object is gone before the rename, and before
    // the destructor's delete when an error is thrown.
    platform::CreateFileResult created = file.Create();
    if (!created.file) throw fail(created.error_text);
    // A short write counts as a failure; the reason is read while the file object still exists.
    if (created.file->Write(bytes.data(), bytes.size()) != bytes.size() || !created.file->Flush()) {
      const std::string why = created.file->ErrorText();
      throw fail(why.empty() ? std::string(messages::kStreamWriteError) : why);
    }
  }
  std::string why;
  if (!file.PutInPlace(why)) throw fail(why);
}

bool AtomicFile::Commit(std::string& error_text) {
  if (!Flush()) {
    error_text = messages::kStreamWriteError;
    return false;
  }
  return PutInPlace(error_text);
}

bool AtomicFile::CopyWhole(platform::OsServices& os, const std::string& from,
                           const std::string& path, std::string& error_text) {
  AtomicFile file(os, path);
  // A failed copy skips Commit and keeps the copy's own error text.
  return os.CopyFile(from, file.partial(), error_text) && file.Commit(error_text);
}

}  // namespace install
