#include "install/free_space.h"

#include <optional>

#include "base/errors.h"
#include "base/messages.h"

namespace install {
namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
// Room for what is not counted file by file: the record, the note, folders, and the
// clusters that files fill only in part.
constexpr uint64_t kSlack = kMegabyte;

// The size of the file at `path`; 0 when it cannot be read.
uint64_t FileSizeOf(platform::OsServices& os, const std::string& path) {
  const std::unique_ptr<platform::File> file = os.OpenFileForReading(path);
  return file ? file->Size() : 0;
}

}  // namespace

void CheckFreeSpace(platform::OsServices& os, const std::string& folder, uint64_t bytes,
                    const std::vector<std::string>& copied) {
  const std::optional<platform::VolumeInfo> volume = os.DescribeVolume(folder);
  if (!volume) return;
  uint64_t needed = kSlack + bytes;
  if (!volume->hard_links) {
    for (const std::string& path : copied) needed += FileSizeOf(os, path);
  }
  if (needed <= volume->free_bytes) return;
  // The need rounded up and the free space down, so that the figures show the lack.
  throw Exception(messages::Format(
      messages::kNotEnoughSpace,
      {folder, (needed + kMegabyte - 1) / kMegabyte, volume->free_bytes / kMegabyte}));
}

}  // namespace install
