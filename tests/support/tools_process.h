// Runs the build's own command-line tools from native tests and captures what they print.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tools_test {

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

inline std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` with `args` through the shell; `environment` is prepended as NAME=value.
inline Outcome RunTool(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& scratch, const std::string& environment = "") {
  std::string command = environment + " " + Quote(program.string());
  for (const auto& arg : args) command += " " + Quote(arg);
  const auto out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
  const int status = std::system(command.c_str());
  Outcome outcome;
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadAll(out);
  outcome.err = ReadAll(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

// A program of this build, e.g. Tool("tools/mkpayload").
inline std::filesystem::path Tool(const std::string& relative) {
  return std::filesystem::path(INSTALACE_BINARY_DIR) / relative;
}

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tools-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string text = ReadAll(path);
  return {text.begin(), text.end()};
}

}  // namespace tools_test
