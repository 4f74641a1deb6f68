// mkpayload: writes archives in the payloads' exact shape.
//   mkpayload samples OUTDIR        the sample payloads OUTDIR/1080.zip and OUTDIR/4K.zip
//   mkpayload pack OUT.zip DIR ...  a folder's files, for a mod author's own payload
//   mkpayload check PAYLOAD...      whether folders or archives can serve as payloads
//   mkpayload regkeys OUT ZIP...    the registry names the payloads' registry files name
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/registry/registry_names.h"
#include "platform/os_services.h"
#include "tools/mkpayload/check.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/samples.h"
#include "tools/tool_main.h"
#include "tools/zipwriter/zip_writer.h"

namespace {

constexpr const char* kUsage =
    "usage: mkpayload samples OUTDIR\n"
    "       mkpayload pack OUT.zip DIR [--order NAME,NAME,...]\n"
    "                 [--time NAME=YYYY-MM-DDTHH:MM:SS]... [--text NAME]...\n"
    "       mkpayload check PAYLOAD...\n"
    "       mkpayload regkeys OUT.txt PAYLOAD.zip...\n"
    "\n"
    "samples  writes the sample payloads OUTDIR/1080.zip and OUTDIR/4K.zip (same bytes on\n"
    "         every run)\n"
    "pack     packs every file below DIR (subfolders as \"sub/name\") in the payloads' shape.\n"
    "         Order: the --order names, then the payload names present in payload order,\n"
    "         then the rest sorted by name. Timestamps: --time, else the file's last-write\n"
    "         time. Text members: --text, and *.cfg, *.bat, *.txt, *.ini.\n"
    "check    checks that each PAYLOAD (a folder, or a ZIP archive read as the installer\n"
    "         reads it) holds fmisc.viv, NHL 09.reg and BHimport26.bat at its root; exits 1\n"
    "         with a message for the first one that does not.\n"
    "regkeys  writes the registry keys and values that the payloads' NHL 09.reg files name\n"
    "         (the installer's resource PAYLOADKEYS)\n";

// Thrown for a command line of the wrong shape. It does not derive from std::exception, so the
// general handler in ToolMain cannot take it: it leads to the usage text and exit code 2, the
// other failures to their message and exit code 1.
struct UsageError {};

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty list gives one empty name.
// Refusing them is left to the caller.
std::vector<std::string> SplitAtCommas(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    // For the last piece `comma` is npos, so the count is larger than what is left and substr
    // stops at the end of the text. With "a,b" the second round has start 2 and yields "b".
    names.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

// Reads pairs of option and value from args[first] on. Repeated --order and --text options add up,
// while a second --time for the same name replaces the first. Names are not compared with the
// folder here; PackFolder refuses those that name no file.
mkpayload::PackOptions ParsePackOptions(const std::vector<std::string>& args, size_t first) {
  mkpayload::PackOptions options;
  for (size_t i = first; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) throw UsageError{};
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "--order") {
      for (std::string& name : SplitAtCommas(value)) {
        // An empty name comes from a leading, trailing or doubled comma, or from an empty value.
        if (name.empty()) throw std::runtime_error("--order holds an empty name");
        options.order.push_back(std::move(name));
      }
    } else if (option == "--time") {
      // The last '=' divides name and time, since a time holds none but a file name may:
      // "a=b.cfg=2017-10-11T20:37:54" sets the time of "a=b.cfg".
      const size_t equals = value.rfind('=');
      const auto time = equals == std::string::npos
                            ? std::nullopt
                            : mkpayload::ParseLocalTime(value.substr(equals + 1));
      // A value without '=' has left `time` empty and so ends here like a bad date; a position of
      // 0 means that the name is empty.
      if (equals == 0 || !time) {
        throw std::runtime_error("--time " + value + ": expected NAME=YYYY-MM-DDTHH:MM:SS " +
                                 "with a date from 1980 to 2107");
      }
      options.times[value.substr(0, equals)] = *time;
    } else if (option == "--text") {
      options.text.insert(value);
    } else {
      throw UsageError{};
    }
  }
  return options;
}

void WriteSamples(const std::string& folder) {
  const std::filesystem::path out = mkpayload::PathFromUtf8(folder);
  std::error_code error;
  // A folder that already exists is no error, so a repeated run writes the two archives anew.
  std::filesystem::create_directories(out, error);
  if (error) throw std::runtime_error("cannot create " + folder + ": " + error.message());
  for (auto variant : {mkpayload::Variant::k1080, mkpayload::Variant::k4K}) {
    const std::string name = std::string(mkpayload::VariantName(variant)) + ".zip";
    mkpayload::WriteFileAtomically(out / name,
                                   zipwriter::WriteZip(mkpayload::SampleMembers(variant)));
  }
}

void Pack(const std::vector<std::string>& args) {
  if (args.size() < 3) throw UsageError{};
  // args[0] is the command, args[1] the archive and args[2] the folder, so the options start at 3.
  const mkpayload::PackOptions options = ParsePackOptions(args, 3);
  const std::filesystem::path out = mkpayload::PathFromUtf8(args[1]);
  // `out` is also the file to skip: it may lie in the folder being packed, and the archive of an
  // earlier run would otherwise become a member of the new one.
  const auto members = mkpayload::PackFolder(mkpayload::PathFromUtf8(args[2]), options, out);
  mkpayload::WriteFileAtomically(out, zipwriter::WriteZip(members));
}

// The registry names of the payloads' registry files, as the installer carries them.
void WriteRegistryNames(const std::vector<std::string>& args) {
  install::RegistryNames names;
  // The payloads start at args[2], after the command and the output path. Their names gather in
  // one object that is written after the loop, so a payload that fails leaves an existing output
  // file as it was.
  for (size_t i = 2; i < args.size(); ++i) {
    std::ifstream in(mkpayload::PathFromUtf8(args[i]), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + args[i]);
    // The extra parentheses around the first iterator keep this line from being read as the
    // declaration of a function.
    const std::vector<uint8_t> archive((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    names.Add(install::ParseRegFile(
        install::RegistryFileOfPayload(platform::SystemServices(), archive, args[i])));
  }
  const std::string text = names.ToText();
  mkpayload::WriteFileAtomically(mkpayload::PathFromUtf8(args[1]),
                                 std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

int ToolMain(const std::vector<std::string>& args) {
  try {
    if (args.size() == 2 && args[0] == "samples") {
      WriteSamples(args[1]);
    } else if (!args.empty() && args[0] == "pack") {
      // Pack checks the number of its arguments itself and throws UsageError when the archive or
      // the folder is not given.
      Pack(args);
    } else if (args.size() >= 3 && args[0] == "regkeys") {
      WriteRegistryNames(args);
    } else if (args.size() >= 2 && args[0] == "check") {
      // The first payload that fails ends the loop with its exception, so the "ok" lines already
      // printed name the payloads that passed before it.
      for (size_t i = 1; i < args.size(); ++i) {
        mkpayload::CheckPayload(mkpayload::PathFromUtf8(args[i]));
        std::printf("ok: %s\n", args[i].c_str());
      }
    } else {
      throw UsageError{};
    }
    return 0;
  } catch (const UsageError&) {
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkpayload: %s\n", e.what());
    return 1;
  }
}
