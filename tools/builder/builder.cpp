/*
 * Turns two payloads and an identity into the bytes of a finished installer, by taking over the
 * resources of an existing installer, dropping those to be replaced and adding new ones.
 * ParseArguments reduces both command-line forms to one Request. BuildInstaller then checks it,
 * makes the two archives, derives the registry names from them and has the program file rebuilt in
 * memory; writing the returned bytes is left to the caller. Refusals go through Refuse, which
 * throws, so code after a check can rely on what was checked.
 */
#include "tools/builder/builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/pe_resources.h"
#include "base/program_file.h"
#include "base/text.h"
#include "install/game_files.h"
#include "install/registry/registry_names.h"
#include "platform/os_services.h"
#include "tools/builder/version_resource.h"
#include "tools/mkpayload/check.h"
#include "tools/mkpayload/pack.h"
#include "tools/zipwriter/zip_writer.h"

namespace builder {
namespace {

namespace fs = std::filesystem;
using mkpayload::PathFromUtf8;
using mkpayload::PathToUtf8;

// The order counts: BuildInstaller pairs index 0 with the 1080 archive and index 1 with the 4K
// one. The same texts serve as the subfolder names of the folder form and as the resource names in
// the installer.
constexpr char kPayloadNames[2][5] = {"1080", "4K"};
constexpr char16_t kDefaultInternalName[] = u"Instalace-1080-4K";

[[noreturn]] void Refuse(const std::string& message) {
  throw Failure(kExitBadInput, message);
}

// A path as the author sees it in messages, absolute.
fs::path Absolute(const std::string& utf8) {
  // The error_code overload keeps a failed lookup from throwing; the path as given is then used,
  // so that a message can still name it. The normal form is worked out from the text alone, so the
  // path need not exist.
  std::error_code error;
  const fs::path path = fs::absolute(PathFromUtf8(utf8), error);
  return (error ? PathFromUtf8(utf8) : path).lexically_normal();
}

// Whether `inner` lies inside the folder `outer`, its parts compared as the system compares
// file names.
bool LiesInside(const fs::path& inner, const fs::path& outer) {
  std::error_code error;
  const fs::path a = fs::weakly_canonical(inner, error), b = fs::weakly_canonical(outer, error);
  auto i = a.begin();
  for (auto j = b.begin(); j != b.end(); ++j, ++i) {
    if (j->empty()) continue;  // a trailing separator
    if (i == a.end()) return false;
    if (!SameFileName(PathToUtf8(*i), PathToUtf8(*j))) return false;
  }
  // Inside means that parts of `inner` remain after all of `outer` has matched.
  // C:\mod\1080\out.exe against C:\mod\1080 leaves out.exe, so it is inside; C:\mod\mod.exe
  // differs at the third part, and a path equal to the folder leaves nothing.
  return i != a.end();
}

// The identity's texts reach the uninstall entry's commands and the version resource: no
// double quote, backslash or line break, as every build of the installer has required.
void CheckIdentityText(const char* option, const std::string& value) {
  if (value.empty()) Refuse(std::string(option) + " needs a value");
  if (!base::IsValidUtf8(value)) Refuse("the value of " + std::string(option) + " is not UTF-8");
  if (value.find_first_of("\"\\\r\n\t") != std::string::npos) {
    Refuse("the value \"" + value + "\" of " + option +
           " may hold no double quote, backslash or line break");
  }
}

// One payload as the archive that goes into the installer: a folder packed in the payloads'
// shape, an archive as it is; checked as `mkpayload check` does.
std::vector<uint8_t> PayloadArchive(const std::string& given, const fs::path& out) {
  const fs::path path = Absolute(given);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A path whose status cannot be determined counts as missing too, since exists() is false for an
  // unknown status.
  if (!fs::exists(status)) Refuse("payload " + PathToUtf8(path) + ": no such file or folder");
  if (fs::is_directory(status) && LiesInside(out, path)) {
    // The next build would pack this installer into the payload.
    Refuse("the output " + PathToUtf8(out) + " lies inside the payload " + PathToUtf8(path));
  }
  // The payload checks and the packing report by std::runtime_error, which includes file system
  // errors; they are turned into a Failure here so that the author gets exit code 1 and the same
  // kind of message as for other refusals.
  try {
    mkpayload::CheckPayload(path);
    if (fs::is_directory(status)) {
      return zipwriter::WriteZip(mkpayload::PackFolder(path, {}, out));
    }
  } catch (const std::runtime_error& e) {
    Refuse(e.what());
  }
  // Only an archive gets here, because a folder has returned its packed form above. Its bytes go
  // in unchanged, without being packed again.
  return ReadFile(PathToUtf8(path), "payload");
}

void CheckOutput(const fs::path& out) {
  const std::string shown = PathToUtf8(out);
  const std::string name = PathToUtf8(out.filename());
  // The length is tested first because name.size() - 4 would wrap around for a shorter name.
  // Letter case does not matter: mod.EXE passes, mod.zip does not.
  if (name.size() < 4 || !base::EqualsIgnoringAsciiCase(name.substr(name.size() - 4), ".exe")) {
    Refuse("the output " + shown + " must end in .exe (Windows runs nothing else)");
  }
  if (name.size() == 4) Refuse("the output " + shown + " has no name before .exe");
  std::error_code error;
  if (!fs::is_directory(out.parent_path(), error)) {
    Refuse("the output's folder " + PathToUtf8(out.parent_path()) + " does not exist");
  }
  if (fs::is_directory(out, error)) Refuse("the output " + shown + " is a folder");
}

std::string BaseText(std::span<const uint8_t> version, std::string_view key,
                     std::u16string_view fallback) {
  // A text that is present but empty is treated like a missing one, so the fallback applies to
  // both.
  const std::optional<std::u16string_view> text = base::pe::VersionString(version, key);
  return base::Utf16ToUtf8(text && !text->empty() ? *text : fallback);
}

// Picks the base's resources that must go before the new ones are added. Because the payloads are
// among them, a finished installer can serve as the base again without ending up with two
// resources of one name.
bool IsReplaced(const base::pe::Resource& resource) {
  using base::pe::Is;
  for (const char* payload : install::kPayloadNames) {
    if (Is(resource, base::pe::kTypeRcData, payload)) return true;
  }
  return Is(resource, base::pe::kTypeRcData, install::kRegistryNamesResource) ||
         Is(resource, base::pe::kTypeRcData, base::pe::kRestorerRecipeResource) ||
         (resource.type.text.empty() && resource.type.id == base::pe::kTypeVersion);
}

}  // namespace

const char kUsage[] =
    "usage: Instalace-1080-4K-builder --1080 DIR|ZIP --4k DIR|ZIP -o OUT.exe\n"
    "                                 [--name NAME] [--version VERSION] [--publisher PUBLISHER]\n"
    "       Instalace-1080-4K-builder FOLDER\n"
    "\n"
    "Builds the installer Instalace 1080 / 4K with your own files.\n"
    "  --1080, --4k  what the installer unpacks into the game folder for each resolution:\n"
    "                a folder (packed as it is, subfolders included) or a ZIP archive; each\n"
    "                holds fmisc.viv, \"NHL 09.reg\" and BHimport26.bat at its root\n"
    "  -o            the installer to write (written whole or not at all); its name without\n"
    "                .exe is the title of the installer's error box\n"
    "  --name, --version, --publisher\n"
    "                the mod's identity: the version resource, the uninstall entry, the log\n"
    "                (default: the installer's own). The version starts with one to four\n"
    "                numbers (1.2, 1.2.0.7, 1.2-beta); no value holds a double quote, a\n"
    "                backslash or a line break\n"
    "  FOLDER        a folder that holds the subfolders 1080 and 4K (drop it on the\n"
    "                builder's icon): writes FOLDER\\<FOLDER's name>.exe\n"
    "  --installer   the installer to stamp (default: the one this program carries)\n"
    "Exit codes: 0 built, 1 bad arguments or payload, 4 the output could not be written.\n";

// Both forms end in the same three paths, so the rest of the program need not tell them apart. An
// option given twice keeps its last value, and help returns at once, leaving the arguments after
// it unread.
Request ParseArguments(const std::vector<std::string>& args) {
  Request request;
  std::vector<std::string> folders;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help" || arg == "/?") {
      request.help = true;
      return request;
    }
    std::string* target = arg == "--1080"                  ? &request.payload_1080
                          : arg == "--4k" || arg == "--4K" ? &request.payload_4k
                          : arg == "-o"                    ? &request.out
                          : arg == "--installer"           ? &request.installer
                                                           : nullptr;
    // The identity options are kept apart from the paths because they are optional values: one
    // that is not given stays nullopt, which later means the base's own text.
    std::optional<std::string>* identity = arg == "--name"        ? &request.name
                                           : arg == "--version"   ? &request.version
                                           : arg == "--publisher" ? &request.publisher
                                                                  : nullptr;
    if (!target && !identity) {
      if (arg.starts_with("--") || arg == "-o") Refuse("unknown option " + arg + " (see --help)");
      folders.push_back(arg);
      continue;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) Refuse(arg + " needs a value");
    // At most one of the two pointers is set, so the index moves past the value exactly once.
    if (target) *target = args[++i];
    if (identity) *identity = args[++i];
  }
  // The folder form supplies the payloads and the output itself, so it excludes those three
  // options. The identity options and --installer may still accompany it.
  if (folders.size() > 1 ||
      (!folders.empty() &&
       (!request.payload_1080.empty() || !request.payload_4k.empty() || !request.out.empty()))) {
    Refuse("give either one folder that holds 1080 and 4K, or --1080, --4k and -o (see --help)");
  }
  if (!folders.empty()) {
    fs::path folder = Absolute(folders[0]);
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
    request.dropped = true;
    request.payload_1080 = PathToUtf8(folder / "1080");
    request.payload_4k = PathToUtf8(folder / "4K");
    // The extension is appended to the text, not set through the path, so a dot in the folder's
    // name survives: C:\Mod 1.2 gives C:\Mod 1.2\Mod 1.2.exe.
    request.out = PathToUtf8(folder / folder.filename()) + ".exe";
    std::error_code error;
    if (!fs::is_directory(folder, error)) Refuse(PathToUtf8(folder) + " is not a folder");
    for (const char* name : kPayloadNames) {
      if (!fs::is_directory(folder / name, error)) {
        Refuse("the folder " + PathToUtf8(folder) + " holds no subfolder " + name +
               ": it needs the two subfolders 1080 and 4K");
      }
    }
  }
  if (request.payload_1080.empty() || request.payload_4k.empty() || request.out.empty()) {
    Refuse("--1080, --4k and -o are required (see --help)");
  }
  return request;
}

std::vector<uint8_t> BuildInstaller(const Request& request, std::span<const uint8_t> base) {
  // Everything that can be refused is told before anything is packed or written.
  for (const auto& [option, value] :
       {std::pair{"--name", &request.name}, std::pair{"--version", &request.version},
        std::pair{"--publisher", &request.publisher}}) {
    if (*value) CheckIdentityText(option, **value);
  }
  uint16_t numbers[4];
  if (request.version) {
    // Only the verdict matters here. 1.2-beta is good, while 1.70000 is refused because each
    // number has to fit 16 bits.
    switch (VersionNumbers(*request.version, numbers)) {
      case VersionCheck::kGood:
        break;
      case VersionCheck::kNotNumbers:
        Refuse("the version \"" + *request.version +
               "\" must start with one to four numbers separated by dots (1.2, 1.2.0.7, 1.2-beta)");
      case VersionCheck::kNumberTooLarge:
        Refuse("the version \"" + *request.version + "\" has a number larger than 65535");
    }
  }
  const fs::path out = Absolute(request.out);
  CheckOutput(out);
  std::optional<std::vector<base::pe::Resource>> resources = base::pe::ReadResources(base);
  if (!resources) Refuse("the installer to stamp is not a Windows program with resources");

  // The braces evaluate in order, so when both payloads are bad the author hears about the 1080
  // one first.
  std::vector<uint8_t> archives[2] = {PayloadArchive(request.payload_1080, out),
                                      PayloadArchive(request.payload_4k, out)};
  install::RegistryNames names;
  try {
    for (int i = 0; i < 2; ++i) {
      const std::string& shown = i == 0 ? request.payload_1080 : request.payload_4k;
      // The registry file is read from the finished archive, so a packed folder and a given ZIP
      // take the same route. Both payloads add to one set of names. A parsing error is another
      // exception type than Failure and is therefore translated below.
      names.Add(install::ParseRegFile(
          install::RegistryFileOfPayload(platform::SystemServices(), archives[i], shown)));
    }
  } catch (const Exception& e) {
    Refuse("the payloads' NHL 09.reg cannot be read: " + e.Message());
  }
  const std::string keys = names.ToText();

  // The identity: what the request gives, else the installer's own.
  std::span<const uint8_t> version;
  for (const base::pe::Resource& resource : *resources) {
    if (resource.type.text.empty() && resource.type.id == base::pe::kTypeVersion) {
      version = resource.data;
    }
  }
  VersionTexts texts;
  texts.name = request.name.value_or(BaseText(version, "ProductName", u"Instalace 1080 / 4K"));
  texts.version = request.version.value_or(BaseText(version, "ProductVersion", u"1.0"));
  texts.publisher =
      request.publisher.value_or(BaseText(version, "CompanyName", u"Instalace 1080 / 4K"));
  texts.internal_name = BaseText(version, "InternalName", kDefaultInternalName);
  // A version from the request has passed the check above, so this catches a base whose own
  // version text does not start with usable numbers; it is replaced quietly instead of refused.
  if (VersionNumbers(texts.version, numbers) != VersionCheck::kGood) texts.version = "1.0";
  const std::vector<uint8_t> version_resource = VersionResource(texts);

  // The restorer keeps everything but the payloads: the registry names and the identity too.
  std::vector<base::pe::Resource>& kept = *resources;
  // This has to come before the additions: IsReplaced matches the new registry names and version
  // resource as well and would remove them again.
  std::erase_if(kept, IsReplaced);
  // The resource entries only point at their bytes. `keys`, `version_resource` and `archives` must
  // therefore stay alive and unchanged until WithPayloads has returned.
  kept.push_back({{u"", base::pe::kTypeRcData},
                  {base::Utf8ToUtf16(install::kRegistryNamesResource), 0},
                  0,
                  {reinterpret_cast<const uint8_t*>(keys.data()), keys.size()}});
  kept.push_back({{u"", base::pe::kTypeVersion}, {u"", 1}, 0, version_resource});
  // The two new entries were appended at the end, and a program file's resource directory has to
  // be sorted for Windows to look entries up in it.
  base::pe::SortResources(kept);
  std::vector<base::pe::Resource> payloads;
  for (int i = 0; i < 2; ++i) {
    payloads.push_back(
        {{u"", base::pe::kTypeRcData}, {base::Utf8ToUtf16(kPayloadNames[i]), 0}, 0, archives[i]});
  }
  // The payloads are handed over apart from the kept resources, so that the restorer can be told
  // from the full installer.
  std::optional<base::pe::Stamped> stamped = base::pe::WithPayloads(base, kept, payloads);
  if (!stamped) Refuse("the installer to stamp has a section layout this builder cannot rewrite");
  std::vector<uint8_t> installer = std::move(stamped->installer);
  return installer;
}

std::vector<uint8_t> ReadFile(const std::string& path, const char* what) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::vector<uint8_t> bytes;
  // An empty file yields an empty vector, not a refusal; a caller that cannot use one has to test
  // for it.
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) Refuse(std::string(what) + " " + path + " cannot be read");
  return bytes;
}

// The returned span is a view and owns nothing. Emptiness is the sign that there is no such
// resource, so callers test for it before use.
std::span<const uint8_t> CarriedInstaller() {
  return platform::SystemServices()
      .FindResource("INSTALLER", base::pe::kTypeRcData)
      .value_or(std::span<const uint8_t>());
}

}  // namespace builder
