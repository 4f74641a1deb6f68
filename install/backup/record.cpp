/*
 * Turns the record into text and back: a header, one line of fields for each entry, an optional
 * pending part, and a closing line that proves the text complete. AppendEntries and ParseLine
 * mirror each other, so a new kind of line must be added to both. LoadRecord and SaveRecord move
 * that text from and to the disk; a record that does not exist gives nullopt, while one that
 * cannot be read or parsed throws. The lookups in Entries tell the planning step what is already
 * recorded, comparing names without regard to ASCII case.
 */
#include "install/backup/record.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/tab_fields.h"
#include "base/text.h"
#include "install/atomic_file.h"
#include "install/game_files.h"
#include "install/zip/crc32.h"
#include "install/zip/names.h"

namespace install::backup {
namespace {

using platform::RegistryRoot;

// Still accepted when reading, but RecordText writes only the second header, so an older record
// changes format the next time it is saved.
constexpr char kHeaderVersion1[] = "Instalace 1080/4K backup 1";
constexpr char kHeader[] = "Instalace 1080/4K backup 2";
constexpr char kPendingLine[] = "pending";
constexpr char kEndKind[] = "end";
// Where earlier versions wrote the record before it took its name.
constexpr char kEarlierNewSuffix[] = ".new";

// Windows treats file names that differ only in case as the same file, so the lists are compared
// that way.
bool Contains(const std::vector<std::string>& list, const std::string& relative) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& r) {
    return base::EqualsIgnoringAsciiCase(r, relative);
  });
}

std::string RootField(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU";
}

std::optional<RegistryRoot> RootFromField(const std::string& field) {
  if (field == "HKLM") return RegistryRoot::kLocalMachine;
  if (field == "HKCU") return RegistryRoot::kCurrentUser;
  return std::nullopt;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += base::HexDigits(b, 2);
  return out;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
  // Two digits make one byte, so an odd length means a broken field. "0aff" gives 10 and 255; an
  // empty text gives no bytes, which is how a value without data is stored.
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const unsigned high = base::DigitValue(text[i], 16), low = base::DigitValue(text[i + 1], 16);
    if (high == 16 || low == 16) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

// A number in decimal, or in lower-case hexadecimal, that `Number` can hold.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, unsigned base = 10) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const unsigned digit = base::DigitValue(c, base);
    // Tests for overflow before multiplying. For 32 bits, "4294967295" passes: at its last digit,
    // value 429496729 is not above (4294967295 - 5) / 10 = 429496729. With a last digit of 6 the
    // limit is 429496728, so the number is refused. An invalid digit is caught first, before the
    // subtraction.
    if (digit >= base || value > (std::numeric_limits<Number>::max() - digit) / base) {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  return static_cast<Number>(value);
}

// A registry key path as an installation records it: not empty, no empty component.
bool IsKeyPath(std::string_view path) {
  if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
  return path.find("\\\\") == std::string_view::npos;
}

// The order of the lists is kept, so the same entries give the same text. Each joined line brings
// its own line end, which RecordText counts on.
void AppendEntries(std::string& text, const Entries& e) {
  for (const auto& r : e.kept) text += base::JoinFields({"kept", r});
  for (const auto& r : e.returning) text += base::JoinFields({"returning", r});
  for (const auto& r : e.added) text += base::JoinFields({"added", r});
  for (const auto& r : e.added_folders) text += base::JoinFields({"added-folder", r});
  for (const auto& k : e.added_keys)
    text += base::JoinFields({"added-key", RootField(k.root), k.path});
  for (const auto& v : e.values) {
    // Type and data are written only for a value that existed; "no-value" has four fields against
    // six for "value", and ParseLine checks those counts.
    if (v.existed) {
      text += base::JoinFields(
          {"value", RootField(v.root), v.path, v.name, base::DecimalText(v.type), Hex(v.data)});
    } else {
      text += base::JoinFields({"no-value", RootField(v.root), v.path, v.name});
    }
  }
}

// One line into `entries`; false when the line is not one a record may hold.
bool ParseLine(const std::vector<std::string>& f, const RegistryNames& allowed, Entries& entries) {
  const std::string& kind = f[0];
  if (f.size() == 2 &&
      (kind == "kept" || kind == "returning" || kind == "added" || kind == "added-folder")) {
    // Paths are checked on reading as well, because a restore deletes and overwrites files by
    // these names.
    if (!IsSafeRelativePath(f[1])) return false;
    std::vector<std::string>& list = kind == "kept"        ? entries.kept
                                     : kind == "returning" ? entries.returning
                                     : kind == "added"     ? entries.added
                                                           : entries.added_folders;
    list.push_back(f[1]);
    return true;
  }
  if (f.size() < 3) return false;
  const std::optional<RegistryRoot> root = RootFromField(f[1]);
  if (!root || !IsKeyPath(f[2])) return false;
  if (kind == "added-key" && f.size() == 3) {
    // The key itself, or a key above one, that the payloads' registry files name.
    if (allowed.KeysAtOrBelow(*root, f[2]).empty()) return false;
    entries.added_keys.push_back({*root, f[2]});
    return true;
  }
  if ((kind == "value" && f.size() == 6) || (kind == "no-value" && f.size() == 4)) {
    // Only values that the payloads' registry files name are accepted, so a record cannot direct a
    // restore at other parts of the registry.
    if (!allowed.NamesValue(*root, f[2], f[3])) return false;
    ValueRecord value{*root, f[2], f[3], kind == "value", 0, {}};
    if (value.existed) {
      const auto type = ParseNumber<uint32_t>(f[4]);
      const auto data = FromHex(f[5]);
      // One bad field refuses the line, and with it the whole record, rather than restoring a
      // value with the wrong type or data.
      if (!type || !data) return false;
      value.type = *type;
      value.data = *data;
    }
    entries.values.push_back(std::move(value));
    return true;
  }
  return false;
}

}  // namespace

bool Entries::Empty() const {
  return kept.empty() && returning.empty() && added.empty() && added_folders.empty() &&
         added_keys.empty() && values.empty();
}

bool Entries::HasFile(const std::string& relative) const {
  // A file being put back still counts as recorded; otherwise it could be planned a second time.
  return Contains(kept, relative) || Contains(returning, relative) || Contains(added, relative);
}

bool Entries::HasFolder(const std::string& relative) const {
  return Contains(added_folders, relative);
}

bool Entries::HasValue(RegistryRoot root, const std::string& path, const std::string& name) const {
  return std::any_of(values.begin(), values.end(), [&](const ValueRecord& v) {
    return v.root == root && base::EqualsIgnoringAsciiCase(v.path, path) &&
           base::EqualsIgnoringAsciiCase(v.name, name);
  });
}

bool Entries::KeyAdded(RegistryRoot root, const std::string& path) const {
  return std::any_of(added_keys.begin(), added_keys.end(), [&](const KeyRef& key) {
    // Matches the recorded key itself and keys below it. With "Software\A" recorded,
    // "Software\A\B" matches because a backslash follows the prefix, while "Software\AB" does not.
    // The length test comes first, so the index never runs past the end.
    return key.root == root && path.size() >= key.path.size() &&
           base::EqualsIgnoringAsciiCase(std::string_view(path).substr(0, key.path.size()),
                                         key.path) &&
           (path.size() == key.path.size() || path[key.path.size()] == '\\');
  });
}

// Does not look for duplicates: the caller must pass entries that are not recorded yet, as Plan
// delivers them.
void Entries::Append(const Entries& more) {
  const auto append = [](auto& to, const auto& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(kept, more.kept);
  append(returning, more.returning);
  append(added, more.added);
  append(added_folders, more.added_folders);
  append(added_keys, more.added_keys);
  append(values, more.values);
}

bool IsSafeRelativePath(std::string_view relative) {
  // A colon would allow a drive letter or a named stream of a file, neither of which is a plain
  // path below the game folder.
  if (relative.empty() || relative.find(':') != std::string_view::npos) return false;
  const std::string name(relative);
  if (zip::NameLeadsOutside(name) || zip::NameIsTargetItself(name)) return false;
  // Nothing inside the backup folder: a restore must not act on the backup itself.
  const std::string first(relative.substr(0, relative.find_first_of("\\/")));
  // Windows ignores dots and spaces at the end of a name, so the backup folder's name with a dot
  // added still means that folder. They are cut off before the comparison.
  std::string trimmed = first;
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
  return !base::EqualsIgnoringAsciiCase(trimmed, kBackupFolderName);
}

std::string RecordText(const Record& record) {
  std::string text = std::string(kHeader) + "\r\n";
  AppendEntries(text, record.done);
  // The pending line is written only when something follows it, so a finished installation leaves
  // a record without that part.
  if (!record.pending.Empty()) {
    text += std::string(kPendingLine) + "\r\n";
    AppendEntries(text, record.pending);
  }
  // Counted before the closing line is added: a header and one entry give 2. The CRC covers the
  // same bytes, line ends included, so both values must be taken from the finished text.
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  const uint32_t crc = Crc32(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return text + base::JoinFields({kEndKind, base::DecimalText(lines), base::HexDigits(crc, 8)});
}

std::optional<Record> ParseRecord(std::string_view text, const RegistryNames& allowed) {
  Record record;
  // Points at the part that lines currently go into; the pending line switches it once.
  Entries* into = &record.done;
  bool version1 = false, ended = false;
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t line_start = pos;
    const size_t end = text.find('\n', pos);
    // A last line without a line feed is taken as it is, up to the end of the text.
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (ended) return std::nullopt;  // nothing may follow the proof line
    // Counts every line, also the header and the closing one, which is why the check of the count
    // below subtracts one.
    if (lines++ == 0) {
      version1 = line == kHeaderVersion1;
      if (!version1 && line != kHeader) return std::nullopt;
      continue;
    }
    if (line.empty() && version1) continue;
    const auto fields = base::SplitFields(line);
    if (!fields) return std::nullopt;
    const std::vector<std::string>& f = *fields;
    if (version1) {
      // The first format knows no returning files. Its pending and closing lines are not known
      // either: ParseLine refuses them.
      if (f[0] == "returning" || !ParseLine(f, allowed, *into)) return std::nullopt;
    } else if (f[0] == kEndKind && f.size() == 3) {
      // The count of the lines before it and the CRC-32 of their bytes.
      const auto counted = ParseNumber<size_t>(f[1]);
      const auto crc = ParseNumber<uint32_t>(f[2], 16);
      // The bytes up to the start of the closing line, exactly what RecordText computed its CRC
      // over. Changing even a line end makes the record invalid.
      const std::string_view before = text.substr(0, line_start);
      // For a header and one entry the closing line is the third, so `lines` is 3 and the count
      // must be 2. The CRC must have all eight digits, as it is written with leading zeros.
      if (!counted || *counted != lines - 1 || !crc || f[2].size() != 8 ||
          *crc != Crc32(0, reinterpret_cast<const uint8_t*>(before.data()), before.size())) {
        return std::nullopt;
      }
      ended = true;
    } else if (f.size() == 1 && f[0] == kPendingLine && into == &record.done) {
      into = &record.pending;
    } else if (!ParseLine(f, allowed, *into)) {
      return std::nullopt;
    }
  }
  // Without its closing line a record of the second format was cut short. The first format has no
  // such proof, so it is accepted when every line parses.
  if (lines == 0 || (!version1 && !ended)) return std::nullopt;
  return record;
}

std::string RecordPathFor(const std::string& backup_folder) {
  return backup_folder + "\\" + kBackupRecordName;
}

// Names under which a record that was still being written may have been left; RemoveBackupShell
// deletes them.
std::vector<std::string> NewRecordPathsFor(const std::string& backup_folder) {
  const std::string record = RecordPathFor(backup_folder);
  return {PartialNameFor(record), record + kEarlierNewSuffix};
}

std::optional<Record> LoadRecord(platform::OsServices& os, const std::string& backup_folder,
                                 const RegistryNames& allowed) {
  const std::string path = RecordPathFor(backup_folder);
  // Told apart from a damaged record on purpose: Tidy removes a backup folder without a record,
  // but must not touch one whose record cannot be read.
  if (!os.FileExists(path)) return std::nullopt;
  const auto damaged = [&] {
    return Exception(messages::Format(messages::kBackupRecordDamaged, {path}));
  };
  std::unique_ptr<platform::File> file = os.OpenFileForReading(path);
  if (!file) throw damaged();
  const uint64_t size = file->Size();
  // At most 64 MiB (67108864 bytes), checked before the buffer is allocated, so a wrong size
  // cannot ask for huge amounts of memory.
  if (size > (64u << 20)) throw damaged();
  std::string text(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    // A read may deliver less than asked, so it is repeated from where it stopped. Getting nothing
    // before the end means the file is shorter than its reported size or cannot be read, and ends
    // the loop with an error.
    const size_t got = file->Read(text.data() + done, text.size() - done);
    if (got == 0) throw damaged();
    done += got;
  }
  std::optional<Record> record = ParseRecord(text, allowed);
  if (!record) throw damaged();
  return record;
}

void SaveRecord(platform::OsServices& os, const std::string& backup_folder, const Record& record) {
  AtomicFile::WriteWhole(os, RecordPathFor(backup_folder), RecordText(record));
  // The record's name is an entry of the folder, so the folder is flushed after the file. Callers
  // go on to make or remove copies relying on the record being there after a power cut.
  os.FlushFile(backup_folder);
}

}  // namespace install::backup
