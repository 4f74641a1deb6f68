// OsServices on Linux, for native tests and tools.
//
// Files and folders are real. Windows paths are mapped onto a sandbox folder: every "\"
// becomes "/", a drive-qualified path "C:\x" lands in <root>/C/x, and a path that starts
// with a separator lands on the current drive, <root>/<current drive>/x. A drive whose
// folder does not exist under the root is a missing drive: nothing is created there.
// With an empty root only the separators are turned around.
//
// Registry keys, resources and environment variables come from tables the test fills;
// shell launches and pauses are recorded, not executed (Sleep does not wait).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/os_services.h"

namespace platform {

struct ShellLaunch {
  std::string verb, file, parameters, folder;
  int show = 0;
  friend bool operator==(const ShellLaunch&, const ShellLaunch&) = default;
};

class PosixOsServices : public OsServices {
 public:
  explicit PosixOsServices(std::string sandbox_root = "", std::string current_drive = "C");

  // --- Tables -----------------------------------------------------------------------------
  // Makes the key exist (key paths compare without regard to case, like Windows).
  void AddRegistryKey(RegistryRoot root, const std::string& path);
  // Sets a value (creating its key); `data` are the raw bytes RegQueryValueExW would give.
  void SetRegistryValue(RegistryRoot root, const std::string& path, const std::string& name,
                        uint32_t type, std::vector<uint8_t> data);
  void AddResource(const std::string& name, int type, std::vector<uint8_t> bytes);
  // nullopt unsets the variable.
  void SetEnvironmentVariable(const std::string& name, std::optional<std::string> value);
  void SetWindowsFolder(std::string folder);
  // The file that WriteRestorer copies, in place of the running program (a Windows path,
  // mapped like any other). Unset, WriteRestorer fails.
  void SetRunningProgram(std::string path);

  // --- Records ----------------------------------------------------------------------------
  const std::vector<ShellLaunch>& launches() const;
  const std::vector<uint32_t>& sleeps() const;
  // The Linux path that a Windows path maps to.
  std::string HostPath(const std::string& path) const;

  // --- OsServices -------------------------------------------------------------------------
  OpenKeyResult OpenRegistryKey(RegistryRoot root, const std::string& path,
                                uint32_t access) override;
  OpenKeyResult CreateRegistryKey(RegistryRoot root, const std::string& path) override;
  long DeleteRegistryKeyTree(RegistryRoot root, const std::string& path) override;
  long DeleteRegistryKeyIfEmpty(RegistryRoot root, const std::string& path) override;
  std::optional<std::span<const uint8_t>> FindResource(const std::string& name, int type) override;
  std::optional<std::string> GetEnvironmentVariable(const std::string& name) override;
  std::string WindowsFolder() override;
  CreateFileResult CreateOrReplaceFile(const std::string& path) override;
  std::unique_ptr<File> OpenFileForReading(const std::string& path) override;
  bool CreateFolderWithParents(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool MoveFile(const std::string& from, const std::string& to) override;
  bool CopyFile(const std::string& from, const std::string& to, std::string& error_text) override;
  bool RenameReplacing(const std::string& from, const std::string& to,
                       std::string& error_text) override;
  bool IsReplaceable(const std::string& path) override;
  bool CreateHardLink(const std::string& link, const std::string& target) override;
  bool FlushFile(const std::string& path) override;
  std::optional<size_t> FlushFiles(std::span<const std::string> paths) override;
  bool RemoveFolder(const std::string& path) override;
  bool SetLastWriteTime(const std::string& path, const CivilTime& local) override;
  std::optional<CivilTime> GetLastWriteTime(const std::string& path) override;
  bool SetFileAttributes(const std::string& path, uint32_t attributes) override;
  std::optional<uint32_t> GetFileAttributes(const std::string& path) override;
  long ProbeCreate(const std::string& folder, bool subfolder) override;
  LockFileResult LockFile(const std::string& path) override;
  void ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                    const std::string& folder, int show) override;
  void Sleep(uint32_t milliseconds) override;
  CivilTime CurrentLocalTime() override;
  bool IsElevated() override;
  std::optional<VolumeInfo> DescribeVolume(const std::string& path) override;
  std::vector<FileHolder> ProgramsHolding(const std::string& path,
                                          const std::string& folder) override;
  bool WriteRestorer(const std::string& to, std::string& error_text) override;
  uint64_t RestorerSize() override;

  // The values of one key in the tables, by lower-cased value name.
  struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  using RegistryValues = std::map<std::string, RegistryValue>;

 private:
  // Keyed by root and lower-cased key path.
  std::map<std::pair<RegistryRoot, std::string>, RegistryValues> registry_;
  std::map<std::pair<std::string, int>, std::vector<uint8_t>> resources_;
  std::map<std::string, std::string> environment_;
  std::string windows_folder_ = "C:\\Windows";
  std::string running_program_;
  std::string sandbox_root_;
  std::string current_drive_;
  std::vector<ShellLaunch> launches_;
  std::vector<uint32_t> sleeps_;

  bool KeyExists(RegistryRoot root, const std::string& lower_path) const;
};

}  // namespace platform
