// The installation procedure: the payload, read where it lies, into the game folder, then
// the follow-up steps of the file set.
#include "install/installer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/folder_text.h"
#include "base/errors.h"
#include "base/messages.h"
#include "install/backup/backup.h"
#include "install/folder_lock.h"
#include "install/free_space.h"
#include "install/game_files.h"
#include "install/member_transaction.h"
#include "install/payload.h"

namespace install {
namespace {

constexpr char kRegistryEditorName[] = "regedit.exe";
constexpr char kShellVerb[] = "open";
constexpr uint32_t kPauseAfterRegistryEditorMs = 300;

// Unpacks the payload all or nothing, with the originals kept before anything is put in
// place. Whatever fails, the game folder is as it was before.
void UnpackPayload(platform::OsServices& os, const PayloadIndex& payload,
                   const std::string& target_folder, MemberTransaction& transaction,
                   const Observer& observer) {
  const auto log = [&](const std::string& line) {
    if (observer.log) observer.log(line);
  };
  for (const std::string& relative : payload.members) {
    if (IsLockFileName(relative)) {
      throw Exception(messages::Format(messages::kMemberIsLockFile, {relative}));
    }
  }
  for (const std::string& relative : payload.members) {
    CleanUpStoppedRun(os, target_folder + relative);
  }
  backup::Keeping keeping(os, target_folder, payload, log);
  // A file that a program holds, or that is read-only, cannot be replaced: the installation
  // stops here, before any name is made that Windows might then refuse to delete.
  // Replaced files get their second names, and kept originals their copies.
  std::vector<std::string> copied = keeping.KeptFiles();
  for (const std::string& relative : payload.members) {
    const std::string path = target_folder + relative;
    if (!os.FileExists(path)) continue;
    if (!os.IsReplaceable(path)) throw Exception(CannotReplaceMessage(os, path, target_folder));
    copied.push_back(path);
  }
  CheckFreeSpace(os, target_folder, payload.unpacked_size + keeping.BytesToWrite(), copied);
  ExtractPayload(os, payload, target_folder, transaction, observer.progress);
  for (const std::string& path : transaction.Members()) log("Writing member: " + path);
  keeping.Write();
  transaction.PutInPlace();
  keeping.Commit();
  transaction.Finish();
  log("Members put in place");
}

// The payload's copy takes the place of an older one in one rename, so the preload folder
// never lacks the file. Where that cannot be (another volume, a read-only file), the older
// copy is deleted and the file moved, as a move never replaces. Failures are passed over.
void MoveGameDataIntoPreload(platform::OsServices& os, const std::string& target_folder) {
  const std::string preload_folder = target_folder + kPreloadFolderName;
  os.CreateFolderWithParents(preload_folder);
  const std::string source = target_folder + kGameDataFileName;
  if (!os.FileExists(source)) return;
  const std::string destination = preload_folder + "\\" + kGameDataFileName;
  std::string ignored;
  if (os.RenameReplacing(source, destination, ignored)) return;
  if (os.FileExists(destination)) os.DeleteFile(destination);
  os.MoveFile(source, destination);
}

// The registry editor is named by its full path in the Windows folder, so that no program
// of that name elsewhere on the search path (the current folder included) is started.
void ImportRegistryFile(platform::OsServices& os, const std::string& target_folder) {
  const std::string registry_file = target_folder + kRegistryFileName;
  if (!os.FileExists(registry_file)) return;
  const std::string editor = os.WindowsFolder() + "\\" + kRegistryEditorName;
  os.ShellExecute(kShellVerb, editor, "/s \"" + registry_file + "\"", "", platform::kSwHide);
  // A fixed delay before the batch script starts, not a wait for the import.
  os.Sleep(kPauseAfterRegistryEditorMs);
}

void StartBatchScript(platform::OsServices& os, const std::string& target_folder) {
  const std::string script = target_folder + kBatchScriptName;
  if (!os.FileExists(script)) return;
  os.ShellExecute(kShellVerb, script, "", target_folder, platform::kSwShowNormal);
}

}  // namespace

void RozbalZipAInstaluj(platform::OsServices& os, const std::string& folder_text,
                        const std::string& payload_name, const Observer& observer) {
  RozbalZipAInstaluj(os, folder_text, IndexPayload(os, payload_name), observer);
}

void RozbalZipAInstaluj(platform::OsServices& os, const std::string& folder_text,
                        const PayloadIndex& payload, const Observer& observer) {
  const std::string target_folder = base::WithSeparator(folder_text);
  MemberTransaction transaction(os);
  // A folder that cannot be created shows up as a failure of the extraction; one that
  // was created goes again when the installation fails.
  transaction.WillCreateFolder(target_folder);
  os.CreateFolderWithParents(target_folder);
  // Held from before the first look into the folder to the last step. Made after the
  // transaction, so that an undone run lets go of it (its file goes) before the folder
  // the run created is removed.
  const GameFolderLock lock(os, target_folder, GameFolderLock::Missing::kCreate);
  UnpackPayload(os, payload, target_folder, transaction, observer);
  MoveGameDataIntoPreload(os, target_folder);
  ImportRegistryFile(os, target_folder);
  StartBatchScript(os, target_folder);
}

}  // namespace install
