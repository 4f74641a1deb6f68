// What the folder-selection dialog remembers between runs and how it is preset from that.
// Portable: no Windows header.
#pragma once

#include <optional>
#include <string>

namespace gui {

class FolderDialogMemory {
 public:
  // The last result (`FileName`) and the remembered start folder (`InitialDir`).
  const std::string& file_name() const { return file_name_; }
  const std::string& initial_dir() const { return initial_dir_; }

  // The preset name: the last result unless it is empty or ends with a backslash.
  std::optional<std::string> PresetName() const;
  // The start folder: the last result without its final backslash when it ends with one,
  // else the remembered start folder; none when that is empty.
  std::optional<std::string> StartFolder() const;

  // After a run: a confirmed result becomes the last result; then, confirmed or not, the
  // start folder becomes the last result's folder part (up to and including its last
  // backslash) when that part is not empty.
  void AfterRun(bool confirmed, const std::string& result);

 private:
  std::string file_name_;
  std::string initial_dir_;
};

}  // namespace gui
