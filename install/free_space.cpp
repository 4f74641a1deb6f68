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

}  // namespace

void CheckFreeSpace(platform::OsServices& os, const std::string& folder, uint64_t bytes,
                    uint64_t copy_bytes) {
  const std::optional<platform::VolumeInfo> volume = os.DescribeVolume(folder);
  if (!volume) return;
  const uint64_t needed = kSlack + bytes + (volume->hard_links ? 0 : copy_bytes);
  if (needed <= volume->free_bytes) return;
  // The need rounded up and the free space down, so that the figures show the lack.
  throw Exception(messages::Format(
      messages::kNotEnoughSpace,
      {folder, (needed + kMegabyte - 1) / kMegabyte, volume->free_bytes / kMegabyte}));
}

uint64_t FileSizeOf(platform::OsServices& os, const std::string& path) {
  const std::unique_ptr<platform::File> file = os.OpenFileForReading(path);
  return file ? file->Size() : 0;
}

}  // namespace install
