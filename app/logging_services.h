// An OsServices that forwards every call and writes the installation's steps to a log: the
// temporary archive, deletions, the move into "preload", and the programs it starts (the
// installation logs its members itself). Reads and queries are not logged.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/os_services.h"

namespace unattended {

class LoggingServices : public platform::OsServices {
 public:
  using Sink = std::function<void(const std::string&)>;
  LoggingServices(platform::OsServices& inner, Sink sink) : inner_(inner), sink_(std::move(sink)) {}

  platform::OpenKeyResult OpenRegistryKey(platform::RegistryRoot root, const std::string& path,
                                          uint32_t access) override {
    return inner_.OpenRegistryKey(root, path, access);
  }
  platform::OpenKeyResult CreateRegistryKey(platform::RegistryRoot root,
                                            const std::string& path) override {
    return inner_.CreateRegistryKey(root, path);
  }
  long DeleteRegistryKeyTree(platform::RegistryRoot root, const std::string& path) override {
    return inner_.DeleteRegistryKeyTree(root, path);
  }
  long DeleteRegistryKeyIfEmpty(platform::RegistryRoot root, const std::string& path) override {
    return inner_.DeleteRegistryKeyIfEmpty(root, path);
  }
  std::optional<std::span<const uint8_t>> FindResource(const std::string& name, int type) override {
    return inner_.FindResource(name, type);
  }
  std::optional<std::string> GetEnvironmentVariable(const std::string& name) override {
    return inner_.GetEnvironmentVariable(name);
  }
  std::string WindowsFolder() override { return inner_.WindowsFolder(); }
  platform::CreateFileResult CreateOrReplaceFile(const std::string& path) override {
    return inner_.CreateOrReplaceFile(path);
  }
  std::unique_ptr<platform::File> OpenFileForReading(const std::string& path) override {
    return inner_.OpenFileForReading(path);
  }
  bool CreateFolderWithParents(const std::string& path) override {
    return inner_.CreateFolderWithParents(path);
  }
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  bool DeleteFile(const std::string& path) override {
    const bool done = inner_.DeleteFile(path);
    sink_((done ? "Deleted: " : "Could not delete: ") + path);
    return done;
  }
  bool MoveFile(const std::string& from, const std::string& to) override {
    const bool done = inner_.MoveFile(from, to);
    sink_((done ? "Moved: " : "Could not move: ") + from + " -> " + to);
    return done;
  }
  bool CopyFile(const std::string& from, const std::string& to, std::string& error_text) override {
    return inner_.CopyFile(from, to, error_text);
  }
  bool RenameReplacing(const std::string& from, const std::string& to,
                       std::string& error_text) override {
    const bool done = inner_.RenameReplacing(from, to, error_text);
    sink_((done ? "Moved: " : "Could not move: ") + from + " -> " + to);
    return done;
  }
  bool IsReplaceable(const std::string& path) override { return inner_.IsReplaceable(path); }
  bool CreateHardLink(const std::string& link, const std::string& target) override {
    return inner_.CreateHardLink(link, target);
  }
  bool FlushFile(const std::string& path) override { return inner_.FlushFile(path); }
  std::optional<size_t> FlushFiles(std::span<const std::string> paths) override {
    return inner_.FlushFiles(paths);
  }
  bool RemoveFolder(const std::string& path) override { return inner_.RemoveFolder(path); }
  bool SetLastWriteTime(const std::string& path, const platform::CivilTime& local) override {
    return inner_.SetLastWriteTime(path, local);
  }
  std::optional<platform::CivilTime> GetLastWriteTime(const std::string& path) override {
    return inner_.GetLastWriteTime(path);
  }
  bool SetFileAttributes(const std::string& path, uint32_t attributes) override {
    return inner_.SetFileAttributes(path, attributes);
  }
  std::optional<uint32_t> GetFileAttributes(const std::string& path) override {
    return inner_.GetFileAttributes(path);
  }
  void ShellExecute(const std::string& verb, const std::string& file, const std::string& parameters,
                    const std::string& folder, int show) override {
    std::string line = "Starting: " + file;
    if (!parameters.empty()) line += " " + parameters;
    if (!folder.empty()) line += " (in " + folder + ")";
    sink_(line);
    inner_.ShellExecute(verb, file, parameters, folder, show);
  }
  void Sleep(uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  platform::CivilTime CurrentLocalTime() override { return inner_.CurrentLocalTime(); }
  long ProbeCreate(const std::string& folder, bool subfolder) override {
    return inner_.ProbeCreate(folder, subfolder);
  }
  platform::LockFileResult LockFile(const std::string& path) override {
    return inner_.LockFile(path);
  }
  bool IsElevated() override { return inner_.IsElevated(); }
  bool WriteRestorer(const std::string& to, std::string& error_text) override {
    const bool done = inner_.WriteRestorer(to, error_text);
    sink_((done ? "Restorer written: " : "Could not write the restorer: ") + to);
    return done;
  }
  uint64_t RestorerSize() override { return inner_.RestorerSize(); }
  std::optional<platform::VolumeInfo> DescribeVolume(const std::string& path) override {
    return inner_.DescribeVolume(path);
  }
  std::vector<platform::FileHolder> ProgramsHolding(const std::string& path,
                                                    const std::string& folder) override {
    return inner_.ProgramsHolding(path, folder);
  }

 private:
  platform::OsServices& inner_;
  Sink sink_;
};

}  // namespace unattended
