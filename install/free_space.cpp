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

struct Volume {
  platform::VolumeInfo info;
  std::string folder;  // the first folder named on it
  uint64_t needed = kSlack;
};

}  // namespace

void CheckFreeSpace(platform::OsServices& os, const std::vector<SpaceNeed>& needs) {
  std::vector<Volume> volumes;
  for (const SpaceNeed& need : needs) {
    const std::optional<platform::VolumeInfo> info = os.DescribeVolume(need.folder);
    if (!info) continue;
    Volume* volume = nullptr;
    for (Volume& known : volumes) {
      if (known.info.id == info->id) volume = &known;
    }
    if (!volume) volume = &volumes.emplace_back(Volume{*info, need.folder});
    volume->needed += need.bytes + (info->hard_links ? 0 : need.copy_bytes);
  }
  for (const Volume& volume : volumes) {
    if (volume.needed <= volume.info.free_bytes) continue;
    // The need rounded up and the free space down, so that the figures show the lack.
    throw Exception(messages::Format(messages::kNotEnoughSpace,
                                     {volume.folder, (volume.needed + kMegabyte - 1) / kMegabyte,
                                      volume.info.free_bytes / kMegabyte}));
  }
}

uint64_t FileSizeOf(platform::OsServices& os, const std::string& path) {
  const std::unique_ptr<platform::File> file = os.OpenFileForReading(path);
  return file ? file->Size() : 0;
}

}  // namespace install
