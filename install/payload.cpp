/*
 * Reads the directory of a ZIP payload or archive and turns its entries into relative file names.
 * Those names drive the removal of a stopped run's leftovers, while ExtractArchive writes through
 * a MemberTransaction, which undoes the run when an exception leaves before Finish. Payloads are
 * read straight from the program's resources; ExtractArchive takes its archive by path.
 */
#include "install/payload.h"

#include <algorithm>

#include "base/errors.h"
#include "base/folder_text.h"
#include "base/messages.h"
#include "install/game_files.h"
#include "install/member_transaction.h"
#include "install/registry/registry_names.h"

namespace install {

PayloadIndex IndexPayload(platform::OsServices& os, const std::string& payload_name) {
  const auto bytes = os.FindResource(payload_name, platform::kRcData);
  if (!bytes) throw Exception(messages::Format(messages::kResourceNotFound, {payload_name}));
  PayloadIndex index{.name = payload_name, .archive = *bytes};
  zip::ZipReader reader(os, *bytes, payload_name);
  index.entries = reader.List();
  index.members = MemberFiles(index.entries);
  // Counts every entry, also those MemberFiles leaves out, so the sum can exceed what the listed
  // files hold.
  for (const zip::Entry& entry : index.entries) index.unpacked_size += entry.uncompressed_size;
  index.registry_file = RegistryFileOfPayload(reader, index.entries);
  return index;
}

void ExtractArchive(platform::OsServices& os, const std::string& archive_path,
                    const std::string& target_folder,
                    const std::function<void(uint64_t done, uint64_t total)>& progress) {
  // The listing pass opens, reads and closes the archive, so an unreadable archive fails
  // before any file is written; the extraction then works from that one reading.
  zip::ZipReader reader(os, archive_path, target_folder);
  const std::vector<zip::Entry> entries = reader.List();
  const std::string output_folder = base::WithSeparator(target_folder);
  // Must come before anything is staged: staged files bear the same partial names, so a later
  // clean-up would delete them.
  for (const std::string& relative : MemberFiles(entries)) {
    CleanUpStoppedRun(os, output_folder + relative);
  }
  MemberTransaction transaction(os);
  reader.ExtractAll({.progress = progress, .staging = &transaction, .entries = &entries});
  transaction.PutInPlace();
  transaction.Finish();
}

std::vector<std::string> MemberFiles(const std::vector<zip::Entry>& entries) {
  std::vector<std::string> files;
  for (const zip::Entry& entry : entries) {
    const std::string& name = entry.name;
    if (name.empty() || zip::IsFolderMember(name, entry) || zip::NameLeadsOutside(name)) continue;
    std::string relative = name;
    // "sub/a.txt" becomes "sub\a.txt". A name that occurs twice in the directory is listed twice.
    std::replace(relative.begin(), relative.end(), '/', '\\');
    files.push_back(std::move(relative));
  }
  return files;
}

std::vector<std::string> EveryPayloadsMembers(platform::OsServices& os) {
  std::vector<std::string> members;
  for (const char* name : kPayloadNames) {
    const auto payload = os.FindResource(name, platform::kRcData);
    if (!payload) continue;
    try {
      // List raises before the insert, so an unreadable payload adds no names. A name found in
      // several payloads is repeated.
      const std::vector<std::string> files = MemberFiles(zip::ZipReader(os, *payload, name).List());
      members.insert(members.end(), files.begin(), files.end());
    } catch (const Exception&) {
      // Nothing is ever installed from a payload that cannot be read.
    }
  }
  return members;
}

// Must not run while an installation is staging into the folder, as it deletes by the names that
// run uses.
void CleanUpStoppedInstallations(platform::OsServices& os, const std::string& target_folder) {
  const std::string output_folder = base::WithSeparator(target_folder);
  for (const std::string& relative : EveryPayloadsMembers(os)) {
    CleanUpStoppedRun(os, output_folder + relative);
  }
}

}  // namespace install
