/*
 * Turns a folder into ZIP members ready for the writer and puts finished bytes on disk. PackFolder
 * first lists the files into a map keyed by member name, then checks the options against that map,
 * settles the order, and lastly reads each file and fills in its text flag and timestamp. The map
 * is the one source of names, so an option can refer only to a file that was listed. Parsing of
 * times and conversion of paths are shared with the command line.
 */
#include "tools/mkpayload/pack.h"

#include "base/ascii.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "tools/mkpayload/samples.h"

namespace mkpayload {
namespace {

namespace fs = std::filesystem;

// Century years count only when divisible by 400: 2000 is a leap year, 2100, which a DOS date can
// hold, is not.
bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table directly.
int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A DOS timestamp holds 1980 to 2107 at two-second resolution; a file time outside that
// range is clamped, odd seconds are rounded down.
void SetTimestamp(zipwriter::Member& member, LocalTime t) {
  if (t.year < 1980) t = LocalTime{};
  if (t.year > 2107) t = LocalTime{2107, 12, 31, 23, 59, 58};
  member.dos_date = zipwriter::DosDate(t.year, t.month, t.day);
  member.dos_time = zipwriter::DosTime(t.hour, t.minute, t.second);
}

// The payloads flag every name as UTF-8, so a name must be well-formed UTF-8 (Linux file
// names can be any bytes).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xC4 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x8C matches no pattern and gives 0.
    const size_t length = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For C4 8C, 0xC4 leaves 4, and 4 << 6 | 0x0C gives U+010C.
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Indexed by length, the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused as an overlong form; surrogates and values past U+10FFFF are
    // refused too.
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool IsDefaultText(const std::string& name) {
  const std::string lower = base::AsciiLower(name);
  for (const char* ext : {".cfg", ".bat", ".txt", ".ini"}) {
    if (lower.ends_with(ext)) return true;
  }
  return false;
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) throw std::runtime_error("cannot read " + PathToUtf8(path));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read shows that the file shrank after its size was taken, and a byte left over shows
  // that it grew. Either way the contents might be a mixture of two states.
  if (static_cast<uintmax_t>(in.gcount()) != size || in.peek() != std::char_traits<char>::eof()) {
    throw std::runtime_error("cannot read " + PathToUtf8(path) + " (changed while reading)");
  }
  return bytes;
}

// Member name (relative, "/"-separated, UTF-8) to file, for every regular file below folder.
std::map<std::string, fs::path> ListFiles(const fs::path& folder, const fs::path& skip) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw std::runtime_error(PathToUtf8(folder) + " is not a folder");
  }
  // weakly_canonical accepts a path whose last parts do not exist yet, which is normal for an
  // archive about to be written.
  const fs::path skip_canonical = skip.empty() ? fs::path() : fs::weakly_canonical(skip, error);
  std::map<std::string, fs::path> files;
  fs::recursive_directory_iterator it(folder, error), end;
  if (error) throw std::runtime_error("cannot list " + PathToUtf8(folder) + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error)
      throw std::runtime_error("cannot list " + PathToUtf8(folder) + ": " + error.message());
    if (!it->is_regular_file(error)) continue;
    if (!skip_canonical.empty() && fs::weakly_canonical(it->path(), error) == skip_canonical) {
      continue;
    }
    // The generic form separates folders with "/" on every platform, as member names need.
    const std::u8string relative = it->path().lexically_relative(folder).generic_u8string();
    std::string name(relative.begin(), relative.end());
    if (!IsUtf8(name)) throw std::runtime_error("the file name " + name + " is not UTF-8");
    files.emplace(std::move(name), it->path());
  }
  return files;
}

}  // namespace

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::optional<LocalTime> ParseLocalTime(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS
  constexpr char kShape[] = "0000-00-00T00:00:00";
  // sizeof counts the terminating NUL, so the required length is 19.
  if (text.size() != sizeof kShape - 1) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    // A '0' in the shape stands for any digit; other characters must match exactly. After this
    // loop stoi sees digits alone, so it cannot fail and no field can be negative.
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [&](size_t at, size_t len) { return std::stoi(text.substr(at, len)); };
  LocalTime t{number(0, 4),  number(5, 2),  number(8, 2),
              number(11, 2), number(14, 2), number(17, 2)};
  // The month is checked before the day because DaysInMonth relies on it. 2024-02-29 passes,
  // 2023-02-29 does not.
  if (t.year < 1980 || t.year > 2107 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

std::vector<zipwriter::Member> PackFolder(const std::filesystem::path& folder,
                                          const PackOptions& options,
                                          const std::filesystem::path& skip) {
  const std::map<std::string, fs::path> files = ListFiles(folder, skip);
  if (files.empty()) throw std::runtime_error(PathToUtf8(folder) + " holds no files");
  const auto require = [&](const std::string& name, const char* option) {
    if (!files.contains(name)) {
      throw std::runtime_error(std::string(option) + " names " + name +
                               ", which is not a file in " + PathToUtf8(folder));
    }
  };
  // Runs before any file is read, so a mistyped name fails at once rather than after a long read.
  for (const auto& [name, time] : options.times) require(name, "--time");
  for (const auto& name : options.text) require(name, "--text");

  std::vector<std::string> order;
  std::set<std::string> placed;
  // Adds a name unless it is already placed, which lets the later passes offer every name again
  // without creating duplicates.
  const auto place = [&](const std::string& name) {
    if (placed.insert(name).second) order.push_back(name);
  };
  for (const auto& name : options.order) {
    require(name, "--order");
    // Has to come before place(), which would drop the repetition silently.
    if (placed.contains(name)) throw std::runtime_error("--order names " + name + " twice");
    place(name);
  }
  for (std::string_view name : kPayloadOrder) {
    if (files.contains(std::string(name))) place(std::string(name));
  }
  for (const auto& [name, path] : files) place(name);  // std::map: sorted by name

  std::vector<zipwriter::Member> members;
  for (const std::string& name : order) {
    const fs::path& path = files.at(name);
    zipwriter::Member member;
    member.name = name;
    member.data = ReadWholeFile(path);
    member.text = IsDefaultText(name) || options.text.contains(name);
    const auto given = options.times.find(name);
    const std::optional<LocalTime> time =
        given != options.times.end() ? given->second : LastWriteLocalTime(path);
    if (!time) throw std::runtime_error("cannot read the last-write time of " + PathToUtf8(path));
    SetTimestamp(member, *time);
    members.push_back(std::move(member));
  }
  return members;
}

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  fs::path temporary = path;
  // Appending gives "out.zip.part" in the same folder, so the rename does not have to cross file
  // systems.
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last bytes and records a failure in the stream's state, which the
    // destructor would not report. The test below therefore covers opening, writing and closing
    // together.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw std::runtime_error("cannot write " + PathToUtf8(temporary));
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    throw std::runtime_error("cannot write " + PathToUtf8(path));
  }
}

}  // namespace mkpayload
