// What an installation will change, worked out before it changes anything: the files it
// will replace (to keep) or add, and the registry values and keys its registry file will
// set or create, as far as an earlier installation has not recorded them already.
#pragma once

#include <string>

#include "install/backup/backup.h"
#include "install/backup/record.h"
#include "install/payload.h"
#include "platform/os_services.h"

namespace install::backup {

// What is new to the record: files the installation will replace or add, and registry
// values and keys the registry file will change. Reads only. Raises for a registry file
// that changes what cannot be kept (another root, a deleted key) or a key that cannot be
// read.
Entries Plan(platform::OsServices& os, const std::string& target_folder,
             const PayloadIndex& payload, const Entries& known);

// One line of `log` for each entry of `plan`.
void LogPlan(const StepLog& log, const std::string& target_folder, const Entries& plan);

}  // namespace install::backup
