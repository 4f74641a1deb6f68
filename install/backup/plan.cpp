/*
 * Compares what a payload would put in place with what the disk and the registry hold now, and
 * returns the difference as entries. Files are looked at first, then the keys and values of the
 * registry file. Each candidate is checked against the entries already recorded and against the
 * plan so far, so that a later installation does not take the mod's own files or values for
 * originals. Keeping saves the result as the record's pending part and moves it to the done part
 * once the copies exist.
 */
#include "install/backup/plan.h"

#include <utility>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/folder_text.h"
#include "base/messages.h"
#include "install/backup/folder.h"
#include "install/game_files.h"
#include "install/registry/reg_file.h"

namespace install::backup {

using platform::OsServices;
using platform::RegistryRoot;

Entries Plan(OsServices& os, const std::string& target_folder, const PayloadIndex& payload,
             const Entries& known) {
  Entries plan;
  const std::string output_folder = base::WithSeparator(target_folder);
  const auto add_file = [&](const std::string& relative, const std::string& path) {
    // After a first installation the mod's file exists at this path; without the check against
    // `known` it would be kept as if it were the original.
    if (known.HasFile(relative) || plan.HasFile(relative)) return;
    if (os.FileExists(path)) {
      plan.kept.push_back(relative);
    } else if (!platform::IsFolder(os, path)) {
      // A path that is already a folder is neither kept nor added, so a restore has nothing to do
      // there.
      plan.added.push_back(relative);
    }
  };
  bool has_game_data = false;
  for (const std::string& relative : payload.members) {
    add_file(relative, output_folder + relative);
    has_game_data = has_game_data || base::EqualsIgnoringAsciiCase(relative, kGameDataFileName);
  }
  if (has_game_data) {
    // Joined without a separator, so `target_folder` has to end with one.
    const std::string preload = target_folder + kPreloadFolderName;
    if (!known.HasFolder(kPreloadFolderName) && !platform::IsFolder(os, preload)) {
      plan.added_folders.push_back(kPreloadFolderName);
    }
    const std::string relative = std::string(kPreloadFolderName) + "\\" + kGameDataFileName;
    add_file(relative, target_folder + relative);
  }

  // Keys are taken in file order, and an unsupported one throws, which discards the whole plan
  // while nothing has been changed yet.
  for (const RegFileKey& key : ParseRegFile(payload.registry_file)) {
    const std::string shown = key.root_name + (key.path.empty() ? "" : "\\" + key.path);
    if (!key.root)
      throw Exception(messages::Format(messages::kRegistryRootUnsupported, {key.root_name}));
    if (key.deleted) throw Exception(messages::Format(messages::kRegistryKeyDeleted, {shown}));
    const RegistryRoot root = *key.root;
    // A key at or below one recorded as missing had no values before, so its values need no
    // entries. Without this, a second installation would find the values set by the first and
    // record them as originals.
    if (known.KeyAdded(root, key.path) || plan.KeyAdded(root, key.path)) continue;
    platform::OpenKeyResult opened = os.OpenRegistryKey(root, key.path, platform::kKeyRead);
    if (!opened.key) {
      // Only "not found" proves that the key is missing. Any other error could hide existing
      // values, so it stops the plan.
      if (opened.error != platform::kErrorFileNotFound) {
        throw Exception(
            messages::Format(messages::kRegistryUnreadable, {shown, int64_t{opened.error}}));
      }
      // The import creates the key and any missing keys above it: the highest missing one
      // is recorded; a restore removes what lies on the way down to the key, when empty.
      std::string missing = key.path;
      // Tries the parents from the top down. For "Software\A\B\C" where only "Software" exists,
      // "Software" opens, "Software\A" does not, and "Software\A" is recorded. When all parents
      // exist, the full path stays.
      for (size_t slash = key.path.find('\\'); slash != std::string::npos;
           slash = key.path.find('\\', slash + 1)) {
        const std::string parent = key.path.substr(0, slash);
        if (!os.OpenRegistryKey(root, parent, platform::kKeyRead).key) {
          missing = parent;
          break;
        }
      }
      plan.added_keys.push_back({root, missing});
      continue;
    }
    for (const std::string& name : key.value_names) {
      if (known.HasValue(root, key.path, name) || plan.HasValue(root, key.path, name)) continue;
      // Starts as a value that did not exist; a query that answers "not found" leaves it so, and
      // the entry is still recorded.
      ValueRecord value{root, key.path, name, false, 0, {}};
      uint32_t type = 0, size = 0;
      const long queried = opened.key->QueryValue(name, type, size);
      if (queried == platform::kErrorSuccess) {
        std::vector<uint8_t> data(size);
        uint32_t delivered = size;
        const long read = opened.key->ReadValue(name, data.data(), delivered);
        if (read != platform::kErrorSuccess) {
          throw Exception(messages::Format(messages::kRegistryUnreadable, {shown, int64_t{read}}));
        }
        // The read reports how many bytes it delivered, and only those are recorded.
        data.resize(delivered);
        value.existed = true;
        value.type = type;
        value.data = std::move(data);
      } else if (queried != platform::kErrorFileNotFound) {
        throw Exception(messages::Format(messages::kRegistryUnreadable, {shown, int64_t{queried}}));
      }
      plan.values.push_back(std::move(value));
    }
  }
  return plan;
}

void LogPlan(const StepLog& log, const std::string& target_folder, const Entries& plan) {
  for (const std::string& relative : plan.kept) log("Backup: kept " + target_folder + relative);
  for (const std::string& relative : plan.added) {
    log("Backup: added by the installation: " + relative);
  }
  for (const ValueRecord& v : plan.values) {
    log("Backup: registry value \"" + v.name + "\" of " + KeyText(v.root, v.path) +
        (v.existed ? " kept" : " did not exist"));
  }
  for (const KeyRef& k : plan.added_keys) {
    log("Backup: registry key " + KeyText(k.root, k.path) + " did not exist");
  }
}

}  // namespace install::backup
