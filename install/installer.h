// The installation procedure: the chosen payload into the game folder, then the follow-up
// steps the file set needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "install/payload.h"
#include "platform/os_services.h"

namespace install {

// What an installation tells its caller while it runs; either may be left empty.
struct Observer {
  // One line for each step, for a log.
  std::function<void(const std::string&)> log;
  // Bytes of the payload's members written so far, and their total.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Unpacks payload `payload_name` ("1080" or "4K") into the folder named by `folder_text`,
// moves "fmisc.viv" into "preload", imports "NHL 09.reg" through the registry editor and
// starts "BHimport26.bat". The payload is read where it lies in the program's image; no
// temporary file is made. Failures of the payload and extraction stage raise (after the
// run is undone); the follow-up steps never raise.
void RozbalZipAInstaluj(platform::OsServices& os, const std::string& folder_text,
                        const std::string& payload_name, const Observer& observer = {});
// The same with the payload already indexed (IndexPayload), as a caller that needed its
// index before the installation has it.
void RozbalZipAInstaluj(platform::OsServices& os, const std::string& folder_text,
                        const PayloadIndex& payload, const Observer& observer = {});

}  // namespace install
