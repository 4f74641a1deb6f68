/*
 * Decides whether a folder or ZIP archive can serve as a payload by the names of its files,
 * without looking at what they hold. CheckPayload asks RootFileNames for the names at the root,
 * which lists a folder or an archive depending on what the path turns out to be, and hands them to
 * MissingRequiredFiles. What that returns becomes the message of a std::runtime_error; a normal
 * return means that nothing was missing.
 */
#include "tools/mkpayload/check.h"

#include <stdexcept>
#include <system_error>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/path_chars.h"
#include "install/zip/reader.h"
#include "platform/os_services.h"
#include "tools/mkpayload/pack.h"

namespace mkpayload {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FolderRootFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  if (error) throw std::runtime_error("cannot list " + PathToUtf8(folder) + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) {
      throw std::runtime_error("cannot list " + PathToUtf8(folder) + ": " + error.message());
    }
    if (it->is_regular_file(error)) names.push_back(PathToUtf8(it->path().filename()));
  }
  return names;
}

std::vector<std::string> ArchiveRootFiles(const fs::path& archive) {
  const std::string path = PathToUtf8(archive);
  std::vector<install::zip::Entry> entries;
  try {
    // The target folder is only used by an extraction, which never happens here.
    entries = install::zip::ZipReader(platform::SystemServices(), path, ".").List();
  } catch (const Exception& e) {
    // The reader's Exception becomes the std::runtime_error that the header promises, with its
    // message kept in brackets as the reason.
    throw std::runtime_error(path + " is neither a folder nor a ZIP archive that the installer " +
                             "can read (" + e.Message() + ")");
  }
  std::vector<std::string> names;
  for (const install::zip::Entry& entry : entries) {
    bool nested = false;
    // One separator anywhere makes a name nested, so "sub/fmisc.viv" does not count as the root's
    // fmisc.viv.
    for (char c : entry.name) nested = nested || base::IsPathSeparator(c);
    if (!nested && !install::zip::IsFolderMember(entry.name, entry)) names.push_back(entry.name);
  }
  return names;
}

}  // namespace

std::vector<std::string> RootFileNames(const fs::path& payload) {
  std::error_code error;
  const fs::file_status status = fs::status(payload, error);
  if (!fs::exists(status)) {
    throw std::runtime_error(PathToUtf8(payload) + ": no such file or folder");
  }
  if (fs::is_directory(status)) return FolderRootFiles(payload);
  if (!fs::is_regular_file(status)) {
    throw std::runtime_error(PathToUtf8(payload) + " is neither a folder nor a ZIP archive");
  }
  return ArchiveRootFiles(payload);
}

std::vector<std::string> MissingRequiredFiles(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  // The outer loop runs over the required names, so the result keeps their order and a name
  // repeated in `names` changes nothing.
  for (std::string_view required : kRequiredRootFiles) {
    bool found = false;
    for (const std::string& name : names)
      found = found || base::EqualsIgnoringAsciiCase(name, required);
    if (!found) missing.emplace_back(required);
  }
  return missing;
}

void CheckPayload(const fs::path& payload) {
  const std::vector<std::string> missing = MissingRequiredFiles(RootFileNames(payload));
  if (missing.empty()) return;
  std::string list;
  for (size_t i = 0; i < missing.size(); ++i) {
    // Three missing names give "fmisc.viv", "NHL 09.reg" and "BHimport26.bat"; with two, the
    // second is already the last and gets " and " instead of a comma.
    list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + ("\"" + missing[i] + "\"");
  }
  throw std::runtime_error(
      PathToUtf8(payload) + " lacks " + list + " at its root. A payload holds \"fmisc.viv\", " +
      "\"NHL 09.reg\" and \"BHimport26.bat\" at its root: after unpacking, the installer moves " +
      "fmisc.viv into preload, imports NHL 09.reg and starts BHimport26.bat.");
}

}  // namespace mkpayload
