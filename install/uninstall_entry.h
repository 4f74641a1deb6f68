// The entry in Windows' list of installed programs (Programs and Features, Settings > Apps,
// and what winget and Chocolatey read), one per game folder, under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall. Its commands run
// the restorer, a copy of the installer without the payloads kept in the game folder's
// backup folder, so the mod can be undone after the downloaded installer is gone.
//
// Portable: it reaches the registry through platform::OsServices only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os_services.h"

namespace install::uninstall {

// The key that holds all entries, below HKEY_CURRENT_USER.
inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The entry's key below HKEY_CURRENT_USER for `target_folder` (ending in a separator):
// kUninstallKey + "\" + id. The id is the product's name as a file name would spell it
// (letters and digits kept, every other run of characters one "-": "Instalace-1080-4K"),
// "_", and 8 hex digits of the 32-bit FNV-1a hash of the folder's UTF-8 text in a normal
// form: "/" read as "\", runs of separators as one (a leading "\\" of a share stays), no
// trailing separator (a drive root keeps its "\"), and letter case folded as Windows
// compares names, for ASCII, Latin-1, Latin Extended-A (Czech, Slovak, Polish, ...), basic
// Greek and Cyrillic. So one folder spelled in other letter case or with other separators
// maps to one entry, and the id stays the same for every version of the installer; only a
// folder named in other scripts with other letter case gets a second entry.
std::string EntryKeyFor(const std::string& target_folder);

// The folder as the entry shows it and as /DIR= takes it: without its trailing separator,
// except that a drive root keeps it ("C:\").
std::string DisplayFolder(const std::string& target_folder);

// The command that undoes the installation in `target_folder`: the restorer, quoted,
// "/RESTORE", with `quiet` "/VERYSILENT", and /DIR="<DisplayFolder>" (quoted by the
// Windows rules: a backslash before the closing quote is doubled, /DIR="C:\\").
std::string UninstallCommand(const std::string& restorer_path, const std::string& target_folder,
                             bool quiet);

// Creates or rewrites the entry of `target_folder`: DisplayName "<product> (<folder>)",
// DisplayVersion, Publisher, InstallLocation (the folder), DisplayIcon (the restorer),
// EstimatedSize (`estimated_size_bytes` in KiB, rounded up, REG_DWORD), NoModify and
// NoRepair (1, REG_DWORD), UninstallString and QuietUninstallString (UninstallCommand).
// DisplayName is written last, so an entry cut short by a failure does not show in the
// list. Raises Exception when a value cannot be written; an entry this call created is
// deleted again first, one that existed before stays as it was left.
// `target_folder` should be a full path: the entry's commands run from another folder.
void Register(platform::OsServices& os, const std::string& target_folder,
              const std::string& restorer_path, uint64_t estimated_size_bytes);

// Whether `target_folder` has an entry.
bool IsRegistered(platform::OsServices& os, const std::string& target_folder);

// Deletes the entry of `target_folder`, with everything in its key. An absent entry is
// fine; raises Exception when the key exists and cannot be deleted.
void Unregister(platform::OsServices& os, const std::string& target_folder);

}  // namespace install::uninstall
