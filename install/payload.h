// The payloads the program carries, read where they lie, and extracting a ZIP archive file
// below a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "install/zip/reader.h"
#include "platform/os_services.h"

namespace install {

// One reading of a payload's directory, made once for a run and handed to everything that
// needs to know what the payload holds: the backup's plan, the log's checks, the progress
// total and the extraction itself.
struct PayloadIndex {
  std::string name;                   // the payload name ("1080", "4K")
  std::span<const uint8_t> archive;   // the payload where it lies, in the program's image
  std::vector<zip::Entry> entries{};  // its directory, in order
  // The files its members make, relative to the target folder ("sub\name"), in directory
  // order: every file member whose name stays inside the target folder.
  std::vector<std::string> members{};
  uint64_t unpacked_size = 0;            // what all members hold
  std::vector<uint8_t> registry_file{};  // its "NHL 09.reg" at the root; empty when none
};

// Reads the directory of the RCDATA resource `payload_name` once, and its registry file.
// Raises "Resource "<name>" not found" when the program has no such payload, and the
// archive reader's messages (naming the payload) when it cannot be read.
PayloadIndex IndexPayload(platform::OsServices& os, const std::string& payload_name);

// Writes every member of `payload` below `target_folder` through `staging` (see
// ZipReader::ExtractAll), straight from the program's image: no file of the archive is made.
inline void ExtractPayload(platform::OsServices& os, const PayloadIndex& payload,
                           const std::string& target_folder, zip::Staging& staging,
                           const zip::Progress& progress = {}) {
  zip::ZipReader(os, payload.archive, payload.name, target_folder)
      .ExtractAll({.progress = progress, .staging = &staging, .entries = &payload.entries});
}

// Writes every member of the ZIP archive at `archive_path` below `target_folder`, in
// central-directory order, streaming through fixed buffers (16 KiB reads, a ring of 256 KiB
// blocks), all or nothing: each file is written whole under a name of its own beside its
// target, and only when all are written are they put in place, one rename each (see
// member_transaction.h). When anything fails, every file is as it was before the call.
// What a stopped earlier run left beside the members' files is removed first. The archive is
// closed when the call returns.
// `progress`, when set, hears the bytes of member data written so far and their total.
// Raises Exception with the archive reader's messages (base/messages.h).
void ExtractArchive(platform::OsServices& os, const std::string& archive_path,
                    const std::string& target_folder,
                    const std::function<void(uint64_t done, uint64_t total)>& progress = {});

// The files the members among `entries` make, relative to the target folder ("sub\name"):
// every file member whose name stays inside the target folder.
std::vector<std::string> MemberFiles(const std::vector<zip::Entry>& entries);

// The files that the members of every payload this program carries make, relative to the
// game folder: what an installation may write, whichever payload is chosen. Payloads it does
// not carry, or cannot read, are passed over.
std::vector<std::string> EveryPayloadsMembers(platform::OsServices& os);

// Removes what a stopped installation left beside the files of the members of every payload
// this program carries, in `target_folder` (their staged files and second names), as the
// next installation would. Payloads it does not carry, or cannot read, are passed over.
void CleanUpStoppedInstallations(platform::OsServices& os, const std::string& target_folder);

}  // namespace install
