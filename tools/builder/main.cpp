// Instalace-1080-4K-builder: see builder.h.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/builder/builder.h"
#include "tools/mkpayload/pack.h"
#include "tools/tool_main.h"

namespace {

// An empty file is no installer either.
std::vector<uint8_t> ReadInstaller(const std::string& path) {
  std::vector<uint8_t> bytes = builder::ReadFile(path, "the installer to stamp");
  // ReadFile accepts an empty file, so it is refused here with the same words as an unreadable
  // one.
  if (bytes.empty()) {
    throw builder::Failure(builder::kExitBadInput,
                           "the installer to stamp " + path + " cannot be read");
  }
  return bytes;
}

}  // namespace

// Runs parse, build and write in that order and turns the outcome into a message and an exit code.
// The whole installer exists in memory before WriteWhole is called, so a refused request never
// touches the output.
int ToolMain(const std::vector<std::string>& args) {
  // The folder form (one folder, as Explorer passes a dropped one) answers in a box, also
  // when the folder is refused.
  bool dropped = args.size() == 1 && !args[0].starts_with("-") && args[0] != "/?";
  try {
    const builder::Request request = builder::ParseArguments(args);
    // From here on the parsed request decides. A folder given together with --name is more than
    // one argument, so a refusal while parsing goes to standard error, but later outcomes are
    // shown in the box.
    dropped = request.dropped;
    if (request.help) {
      std::fputs(builder::kUsage, stdout);
      return builder::kExitBuilt;
    }
    const auto start = std::chrono::steady_clock::now();
    // `base` may become a view of these bytes, so the vector is declared outside the branch and
    // outlives the build.
    std::vector<uint8_t> given;
    std::span<const uint8_t> base = builder::CarriedInstaller();
    if (!request.installer.empty()) {
      given = ReadInstaller(request.installer);
      base = given;
    } else if (base.empty()) {
      throw builder::Failure(builder::kExitBadInput,
                             "this builder carries no installer: give one with --installer");
    }
    const std::vector<uint8_t> installer = builder::BuildInstaller(request, base);
    builder::WriteWhole(request.out, installer);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char figures[96];
    std::snprintf(figures, sizeof figures, " (%zu bytes, in %.2f s)", installer.size(), seconds);
    const std::string text =
        "Wrote the installer " +
        mkpayload::PathToUtf8(std::filesystem::absolute(mkpayload::PathFromUtf8(request.out))) +
        figures;
    if (dropped) {
      builder::ShowOutcome(text, false);
    } else {
      std::printf("%s\n", text.c_str());
    }
    return builder::kExitBuilt;
  } catch (const builder::Failure& failure) {
    // Whatever failed, OUT.exe is as it was.
    const std::string message = failure.what();
    // The ending follows the message's own punctuation: one that already closes with a full stop
    // gets a new sentence, any other is continued after a semicolon.
    const std::string text =
        std::string(builder::kProgramName) + ": " + message +
        (message.ends_with('.') ? " Nothing was written." : "; nothing was written");
    if (dropped) {
      builder::ShowOutcome(text, true);
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
    return failure.exit_code();
  } catch (const std::exception& e) {
    // Failure is itself a std::exception, so this handler has to stand after the one above, or the
    // exit codes that failures carry would be lost.
    std::fprintf(stderr, "%s: %s\n", builder::kProgramName, e.what());
    return builder::kExitWriteFailed;
  }
}
