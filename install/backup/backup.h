// Keeping the game's originals before an installation, and putting them back.
//
// Before an installation puts anything in place, the originals it will replace are given a
// second name in the backup folder inside the game folder (a hard link, where the file
// system has them, else a copy): the payload's members whose files exist, and an existing
// "preload\fmisc.viv". The record (record.h) lists them, the registry values that
// the payload's "NHL 09.reg" will set (type and data, or that they did not exist), the keys
// it will create, and the files and folders the installation adds. Only originals are kept:
// a later installation adds only what no earlier one recorded, so the backup always holds
// the game as it was before the mod.
//
// RestoreOriginals puts the kept files and registry values back, deletes what the
// installations added, and removes the backup. What the started batch script changes is
// its own matter and is not recorded.
//
// Stopped runs: an installation that stopped before it put anything in place leaves a
// pending part in the record, which the next installation or restore drops together with
// its copies; a restore that stopped marks what it was putting back, so that a later run
// knows what is back and what is still kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "install/backup/record.h"
#include "install/payload.h"
#include "install/registry/registry_names.h"
#include "platform/os_services.h"

namespace install::backup {

// One line of progress for a log.
using StepLog = std::function<void(const std::string&)>;

// Keeping the originals for one installation of a payload.
class Keeping {
 public:
  // Loads the record (tidying up after stopped runs) and works out what installing the
  // payload `payload` will keep, add and change. Reads only, but for the tidying. Raises
  // "The originals cannot be kept in "...": <why>".
  Keeping(platform::OsServices& os, const std::string& target_folder, const PayloadIndex& payload,
          StepLog log);
  Keeping(const Keeping&) = delete;
  Keeping& operator=(const Keeping&) = delete;
  // Unless committed, whatever Write wrote goes again and the record is as it was.
  ~Keeping();

  // What Write will write in the game folder, for the free-space check: the restorer, when
  // there is none yet; and the originals it keeps, which are copied where the volume makes
  // no hard links.
  uint64_t BytesToWrite() const;
  std::vector<std::string> KeptFiles() const;

  // Writes the backup: the record with the plan pending, the originals' second names, the
  // note, then the record with the plan done. Raises "The originals cannot be kept in
  // "...": <why>", after removing what it wrote.
  void Write();

  // The installation has put its files in place: nothing is undone any more.
  void Commit() { committed_ = true; }

 private:
  void Undo();

  platform::OsServices& os_;
  std::string target_folder_, backup_folder_;
  StepLog log_;
  RegistryNames allowed_;
  Record record_;
  Record before_;  // the record before Write
  Entries plan_;
  bool fresh_ = true;  // no backup before this installation
  uint64_t unpacked_size_ = 0;
  bool written_ = false, committed_ = false;
  bool restorer_written_ = false, entry_was_there_ = true;
  std::vector<std::string> created_folders_;
  std::vector<std::string> copies_;  // second names made by Write
};

// Puts the originals kept in `target_folder`'s backup back. False, after removing an
// unfinished backup that holds no originals, when there is no backup. Either way, what a
// stopped installation left beside the payloads' members goes. Raises when the
// record is damaged (nothing is changed then), when a file or registry value cannot be
// restored (what was restored by then stays restored, and the record lists what is still
// kept, so running it again finishes the job), and when a kept copy is missing (everything
// else is restored; the record keeps listing the missing one).
bool RestoreOriginals(platform::OsServices& os, const std::string& target_folder,
                      const StepLog& log);

}  // namespace install::backup
