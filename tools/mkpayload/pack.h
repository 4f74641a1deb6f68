// Packing a folder into an archive of the payloads' shape, for mod authors who ship their
// own files: deflate at best compression, UTF-8 names, MS-DOS host, archive attribute, one
// member per file (subfolders give "sub/name"), no folder entries.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/os_services.h"
#include "tools/zipwriter/zip_writer.h"

namespace mkpayload {

struct PackOptions {
  // Members that come first, in this order; the others follow in the default order.
  std::vector<std::string> order;
  // Timestamps that replace the files' own last-write times, by member name.
  std::map<std::string, platform::CivilTime> times;
  // Members marked as text besides the default ones (*.cfg, *.bat, *.txt, *.ini).
  std::set<std::string> text;
};

// Reads "YYYY-MM-DDTHH:MM:SS"; nullopt unless it is a real date and time that a DOS
// timestamp can hold (1980 to 2107).
std::optional<platform::CivilTime> ParseLocalTime(const std::string& text);

// UTF-8 text to a path and back, on every platform (on Windows a narrow string would
// otherwise be read in the ANSI code page).
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// The members for every regular file below `folder`, in order: the eight payload names
// that are present, in payload order, then the rest sorted by name (byte order), unless
// `options.order` puts some first. A file equivalent to `skip` (the archive being written
// into the folder) is left out. Throws std::runtime_error with a message for the user:
// an option that names no file, a repeated name in the order, an unreadable file, no files.
std::vector<zipwriter::Member> PackFolder(const std::filesystem::path& folder,
                                          const PackOptions& options,
                                          const std::filesystem::path& skip = {});

// Writes `bytes` to `path` through a temporary file beside it that is then renamed, so that
// a failed run never leaves a partial archive under the final name. Throws
// std::runtime_error.
void WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace mkpayload
