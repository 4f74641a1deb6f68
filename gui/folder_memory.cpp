/*
 * Derives a folder dialog's presets from two remembered strings; a trailing backslash on the last
 * result decides whether it serves as the name or as the start folder.
 */
#include "gui/folder_memory.h"

namespace gui {

std::optional<std::string> FolderDialogMemory::PresetName() const {
  if (file_name_.empty() || file_name_.back() == '\\') return std::nullopt;
  return file_name_;
}

std::optional<std::string> FolderDialogMemory::StartFolder() const {
  if (!file_name_.empty() && file_name_.back() == '\\') {
    std::string folder = file_name_.substr(0, file_name_.size() - 1);
    if (!folder.empty()) return folder;
    return std::nullopt;
  }
  if (initial_dir_.empty()) return std::nullopt;
  return initial_dir_;
}

void FolderDialogMemory::AfterRun(bool confirmed, const std::string& result) {
  if (confirmed) file_name_ = result;
  const size_t slash = file_name_.rfind('\\');
  if (slash != std::string::npos) initial_dir_ = file_name_.substr(0, slash + 1);
}

}  // namespace gui
