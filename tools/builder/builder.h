// The mod authors' builder: two payloads (folders or ZIP archives) and an identity into a
// finished installer, by stamping them into the installer without payloads. The same inputs
// give the same bytes on every system (base/pe_resources.h).
//
//   Instalace-1080-4K-builder --1080 DIR|ZIP --4k DIR|ZIP -o OUT.exe
//                             [--name NAME] [--version VERSION] [--publisher PUBLISHER]
//   Instalace-1080-4K-builder FOLDER      FOLDER holds the subfolders 1080 and 4K; writes
//                                         FOLDER\<FOLDER's name>.exe (a folder dropped on
//                                         the builder's icon)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace builder {

inline constexpr int kExitBuilt = 0;
inline constexpr int kExitBadInput = 1;     // arguments, a payload, the identity
inline constexpr int kExitWriteFailed = 4;  // OUT.exe could not be written

inline constexpr char kProgramName[] = "Instalace-1080-4K-builder";

// A refusal or a failure: the message for the author (it names what is wrong) and the exit
// code.
class Failure : public std::runtime_error {
 public:
  Failure(int exit_code, const std::string& message)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

struct Request {
  std::string payload_1080, payload_4k, out;  // UTF-8 paths as given
  std::optional<std::string> name, version, publisher;
  std::string installer;  // --installer: the installer to stamp; empty: the one carried
  bool help = false;
  bool dropped = false;  // the folder form
};

// The usage text that --help prints.
extern const char kUsage[];

// Reads the command line (UTF-8 arguments after the program's name). Throws Failure (exit
// code 1) for an unknown option, a missing value or a missing payload or output.
Request ParseArguments(const std::vector<std::string>& args);

// Checks everything about the request that can be told before writing (the output's name
// and folder, each payload, the identity), packs folders, and returns the installer: `base`
// (an installer, with or without payloads) with the payloads "1080" and "4K", the registry
// names PAYLOADKEYS and a version resource of the identity; what the request leaves out of
// the identity is the base's own. Throws Failure (exit code 1) naming what is refused.
std::vector<uint8_t> BuildInstaller(const Request& request, std::span<const uint8_t> base);

// Writes `bytes` to `path` whole or not at all: under a name of its own beside it, flushed
// to the disk, then renamed over `path`. Throws Failure (exit code 4) with the system's
// words for the error and the file's name; `path` is then as it was and nothing is left.
void WriteWhole(const std::string& path, std::span<const uint8_t> bytes);

// The bytes of the file at `path` (UTF-8); Failure (exit code 2) "<what> <path> cannot be
// read" when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path, const char* what);

// The installer without payloads that this program carries (its resource INSTALLER); empty
// when it carries none.
std::span<const uint8_t> CarriedInstaller();

// Whether two file names are the same name: letter case aside on Windows (ASCII, as the
// installer compares the names it needs), byte for byte elsewhere.
bool SameFileName(const std::string& a, const std::string& b);

// Tells the author the outcome of the folder form, where there may be no console to read:
// a box on Windows, standard output or error elsewhere.
void ShowOutcome(const std::string& text, bool failed);

}  // namespace builder
