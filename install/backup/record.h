// The backup record: what installations kept, added and changed in a game folder, as the
// file "zaloha.txt" in its backup folder stores it.
//
// The record is read as untrusted input: it lies in the player's own folder, where it can be
// damaged, cut short or edited, and a restore may run with more rights than whoever wrote
// it. So a record counts only when it is whole (it ends in a line with its line count and
// CRC-32), every path in it stays below the game folder, and every registry line names a
// key or value that the installer's own payloads name. Anything else makes it damaged, and
// a damaged record is never acted on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/registry/registry_names.h"
#include "platform/os_services.h"

namespace install::backup {

struct KeyRef {
  platform::RegistryRoot root;
  std::string path;
  friend bool operator==(const KeyRef&, const KeyRef&) = default;
};

struct ValueRecord {
  platform::RegistryRoot root;
  std::string path, name;
  bool existed = false;  // else the installation created the value
  uint32_t type = 0;
  std::vector<uint8_t> data;
  friend bool operator==(const ValueRecord&, const ValueRecord&) = default;
};

// What a record lists. Paths are relative to the game folder, with "\" between folders.
struct Entries {
  // The original is in the backup's files folder.
  std::vector<std::string> kept;
  // A restore is putting the original back: it is still to be done while its copy is in the
  // backup, and done once the copy is gone.
  std::vector<std::string> returning;
  // Files and folders that did not exist before an installation.
  std::vector<std::string> added, added_folders;
  // Registry keys that did not exist before an installation (the highest missing one).
  std::vector<KeyRef> added_keys;
  // Registry values as they were before an installation.
  std::vector<ValueRecord> values;

  bool Empty() const;
  // Whether the file is listed as kept, returning or added (ASCII letter case aside).
  bool HasFile(const std::string& relative) const;
  bool HasFolder(const std::string& relative) const;
  bool HasValue(platform::RegistryRoot root, const std::string& path,
                const std::string& name) const;
  // Whether the key is one an installation created, or lies below one.
  bool KeyAdded(platform::RegistryRoot root, const std::string& path) const;
  void Append(const Entries& more);
  friend bool operator==(const Entries&, const Entries&) = default;
};

struct Record {
  // What installations that put their files in place changed.
  Entries done;
  // What an installation keeps before it puts anything in place; when the record still
  // holds it, that installation stopped before it changed the game, and it is dropped.
  Entries pending;
  friend bool operator==(const Record&, const Record&) = default;
};

// The record as text (UTF-8, CR LF), ending in its proof line.
std::string RecordText(const Record& record);

// The record in `text`; nullopt when it is damaged (not whole, a path that leaves the game
// folder, a registry line that `allowed` does not name, anything unknown). A record written
// by the first version of the installer (no pending part, no proof line) is read too.
std::optional<Record> ParseRecord(std::string_view text, const RegistryNames& allowed);

// True for a path relative to the game folder that stays below it: not empty, no ".."
// component, drive, root, device name or stream, and not inside the backup folder itself.
bool IsSafeRelativePath(std::string_view relative);

// The record of the backup in `backup_folder`; nullopt when there is none. Raises
// "The backup record "..." is damaged." for a damaged one.
std::optional<Record> LoadRecord(platform::OsServices& os, const std::string& backup_folder,
                                 const RegistryNames& allowed);

// Writes the record whole under a name of its own, flushed, then puts it in place of the
// old one in one rename. Raises "Unable to write "...": <why>".
void SaveRecord(platform::OsServices& os, const std::string& backup_folder, const Record& record);

// The record's path in `backup_folder`, and the name it is written under first.
std::string RecordPathFor(const std::string& backup_folder);
// Where a record being written lies, as this version and earlier ones name it.
std::vector<std::string> NewRecordPathsFor(const std::string& backup_folder);

}  // namespace install::backup
