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

#include "tools/zipwriter/zip_writer.h"

namespace mkpayload {

// A wall-clock date and time.
struct LocalTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct PackOptions {
  // Members that come first, in this order; the others follow in the default order.
  std::vector<std::string> order;
  // Timestamps that replace the files' own last-write times, by member name.
  std::map<std::string, LocalTime> times;
  // Members marked as text besides the default ones (*.cfg, *.bat, *.txt, *.ini).
  std::set<std::string> text;
};

// Reads "YYYY-MM-DDTHH:MM:SS"; nullopt unless it is a real date and time that a DOS
// timestamp can hold (1980 to 2107).
std::optional<LocalTime> ParseLocalTime(const std::string& text);

// The last-write time of a file as local time, with the time-zone rules of that date;
// nullopt when it cannot be read. One implementation per platform.
std::optional<LocalTime> LastWriteLocalTime(const std::filesystem::path& file);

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
