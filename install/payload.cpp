#include "install/payload.h"

#include "base/folder_text.h"
#include "base/errors.h"
#include "base/messages.h"
#include "install/atomic_file.h"
#include "install/game_files.h"
#include "install/member_transaction.h"
#include "install/zip/reader.h"

#include <algorithm>

namespace install {

void SavePayloadToFile(platform::OsServices& os, const std::string& payload_name,
                       const std::string& file_path) {
  std::optional<std::span<const uint8_t>> payload =
      os.FindResource(payload_name, platform::kRcData);
  if (!payload) throw Exception(messages::Format(messages::kResourceNotFound, {payload_name}));

  platform::CreateFileResult created = os.CreateOrReplaceFile(file_path);
  if (!created.file) {
    throw Exception(
        messages::Format(messages::kUnableToCreateFileWithReason, {file_path, created.error_text}));
  }
  // All bytes in one request, straight from the resource; what a short write leaves is
  // written again, until a write stores nothing. The file closes on every way out.
  const uint8_t* data = payload->data();
  size_t left = payload->size();
  while (left > 0) {
    size_t stored = created.file->Write(data, left);
    if (stored == 0) throw Exception(StreamWriteErrorFor(file_path, created.file->ErrorText()));
    data += stored;
    left -= stored;
  }
}

void ExtractArchive(platform::OsServices& os, const std::string& archive_path,
                    const std::string& target_folder,
                    const std::function<void(uint64_t done, uint64_t total)>& progress) {
  // The listing pass opens, reads and closes the archive, so an unreadable archive fails
  // before any file is written; the extraction pass then reads the directory afresh.
  zip::ZipReader reader(os, archive_path, target_folder);
  for (const std::string& path : MemberOutputPaths(reader, target_folder)) {
    CleanUpStoppedRun(os, path);
  }
  MemberTransaction transaction(os);
  reader.ExtractAll({.progress = progress, .staging = &transaction});
  transaction.PutInPlace();
  transaction.Finish();
}

std::vector<std::string> MemberOutputPaths(zip::ZipReader& reader,
                                           const std::string& target_folder) {
  const std::string output_folder = base::WithSeparator(target_folder);
  std::vector<std::string> paths;
  reader.List([&](const zip::Entry& entry) {
    const std::string& name = entry.name;
    if (name.empty() || zip::IsFolderMember(name, entry) || zip::NameLeadsOutside(name)) return;
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '/', '\\');
    paths.push_back(output_folder + relative);
  });
  return paths;
}

void CleanUpStoppedInstallations(platform::OsServices& os, const std::string& target_folder) {
  for (const char* name : kPayloadNames) {
    const auto payload = os.FindResource(name, platform::kRcData);
    if (!payload) continue;
    try {
      zip::ZipReader reader(os, *payload, name);
      for (const std::string& path : MemberOutputPaths(reader, target_folder)) {
        CleanUpStoppedRun(os, path);
      }
    } catch (const Exception&) {
      // Nothing was ever installed from a payload that cannot be read.
    }
  }
}

}  // namespace install
