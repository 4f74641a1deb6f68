// Writing an embedded payload to a file, and extracting a ZIP archive below a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/zip/reader.h"
#include "platform/os_services.h"

namespace install {

// Creates or replaces the file at `file_path` with the bytes of the RCDATA resource
// `payload_name`, written straight from the resource in one request.
// Raises Exception: "Resource ... not found" (no file is created), "Unable to create file
// ...: <system text>", "Stream write error" (the partial file stays, closed).
void SavePayloadToFile(platform::OsServices& os, const std::string& payload_name,
                       const std::string& file_path);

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

// The output files of the members of the archive that `reader` reads: every file member
// whose name stays inside the target folder.
std::vector<std::string> MemberOutputPaths(zip::ZipReader& reader,
                                           const std::string& target_folder);

// Removes what a stopped installation left beside the files of the members of every payload
// this program carries, in `target_folder` (their staged files and second names), as the
// next installation would. Payloads it does not carry, or cannot read, are passed over.
void CleanUpStoppedInstallations(platform::OsServices& os, const std::string& target_folder);

}  // namespace install
