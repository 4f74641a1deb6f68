/*
 * Records what an installation is about to replace or create, so that it can be undone later.
 * KeepOriginals loads the record of an earlier run if there is one, reads the payload's listing,
 * lets Plan work out what that record does not cover yet, and has WriteBackup copy the files and
 * then save the merged record. A BackupWriter takes the run's output away again unless the run
 * commits. RestoreOriginals reads the same record and plays it back: files first, then registry
 * values and keys, and the backup folder last.
 */
#include "install/backup.h"

#include "base/ascii.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "install/crc32.h"
#include "base/errors.h"
#include "base/messages.h"
#include "install/installer.h"
#include "install/payload.h"
#include "install/reg_file.h"
#include "install/zip_reader.h"

namespace install::backup {
namespace {

using platform::OsServices;
using platform::RegistryRoot;

constexpr char kFilesFolderName[] = "files";
constexpr char kPayloadCopyName[] = "payload.zip.tmp";
// ParseRecord compares the first line of a record with this text exactly, so after a change here
// the backups already on disk are reported as damaged.
constexpr char kRecordHeader[] = "Instalace 1080/4K backup 1";
// SaveRecord writes under this suffix and LoadRecord looks for it, so both must use the same one.
constexpr char kNewRecordSuffix[] = ".new";

// Carries its own CRLF line ends. The Czech and English halves say the same, so a change to one
// needs the same change in the other.
constexpr char kNote[] =
    "Tato složka je záloha, kterou si instalátor Instalace 1080 / 4K udělal před instalací\r\n"
    "z příkazové řádky: původní soubory hry, které instalace přepsala nebo smazala,\r\n"
    "a původní hodnoty registru, které mění \"NHL 09.reg\". Soubor zaloha.txt popisuje,\r\n"
    "co bylo zachováno a co instalace přidala.\r\n"
    "\r\n"
    "Obnovení původního stavu (v příkazové řádce, cesta je složka hry):\r\n"
    "    Instalace-1080-4K.exe /RESTORE /VERYSILENT /DIR=\"C:\\cesta\\ke hře\"\r\n"
    "Vrátí zachované soubory a hodnoty registru, smaže soubory přidané instalací\r\n"
    "a tuto složku.\r\n"
    "\r\n"
    "Změny, které provedl dávkový soubor BHimport26.bat v archivech hry (ve složce\r\n"
    "preload a jinde), jsou věcí toho skriptu: záloha je nezná a obnovení je nevrátí.\r\n"
    "\r\n"
    "------------------------------------------------------------------------------\r\n"
    "\r\n"
    "This folder is the backup that the Instalace 1080 / 4K installer made before a\r\n"
    "command-line installation: the game's original files that the installation\r\n"
    "replaced or deleted, and the original registry values that \"NHL 09.reg\" changes.\r\n"
    "zaloha.txt lists what was kept and what the installation added.\r\n"
    "\r\n"
    "To restore the original state (from a command prompt; the path is the game folder):\r\n"
    "    Instalace-1080-4K.exe /RESTORE /VERYSILENT /DIR=\"C:\\path\\to\\game\"\r\n"
    "It puts the kept files and registry values back, deletes the files the\r\n"
    "installation added, and removes this folder.\r\n"
    "\r\n"
    "What the batch script BHimport26.bat changed in the game's archives (in the\r\n"
    "preload folder and elsewhere) is that script's own doing: the backup does not know\r\n"
    "it and restoring does not undo it.\r\n";

// ---- small words --------------------------------------------------------------------------

bool SameName(const std::string& a, const std::string& b) {
  // Windows ignores case in file and registry names, so "Data\A.big" in a payload and "data\a.big"
  // in the record must count as one entry; otherwise a second run would record the file again.
  return base::EqualsIgnoringAsciiCase(a, b);
}

std::string RootName(RegistryRoot root) {
  // The long form is for log lines and error messages; the record on disk uses the short form of
  // RootField.
  return root == RegistryRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string KeyText(RegistryRoot root, const std::string& path) {
  return RootName(root) + "\\" + path;
}

// The folder part of a relative path ("a\b\c" gives "a\b"); empty for a bare name.
std::string ParentOf(const std::string& relative) {
  // Repeated calls climb a path until it is empty ("C:\game\data", "C:\game", "C:", ""), which is
  // how the loops in BackupWriter::CreateFolder and RestoreOriginals end.
  const size_t slash = relative.find_last_of("\\/");
  return slash == std::string::npos ? "" : relative.substr(0, slash);
}

bool IsFolder(OsServices& os, const std::string& path) {
  // A path whose attributes cannot be had, such as one that does not exist, is not a folder.
  const std::optional<uint32_t> attributes = os.GetFileAttributes(path);
  return attributes && (*attributes & platform::kAttributeDirectory);
}

// ---- the record ---------------------------------------------------------------------------

struct KeyRef {
  RegistryRoot root;
  // Relative to the root, without a leading backslash: KeyText puts the separator in.
  std::string path;
};

// One registry value as it was before the installation. When `existed` is false, `type` and `data`
// mean nothing and restoring deletes the value; otherwise they are written back unchanged.
struct ValueRecord {
  RegistryRoot root;
  std::string path, name;
  bool existed = false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// What a backup knows. The same type serves twice: as the whole record on disk, and as the result
// of Plan, which holds only what one run adds to it.
struct Record {
  std::vector<std::string> kept, added, added_folders;  // relative to the game folder
  std::vector<KeyRef> added_keys;
  std::vector<ValueRecord> values;

  // Lets KeepOriginals notice a repeated installation that has nothing new to keep.
  bool Empty() const {
    return kept.empty() && added.empty() && added_folders.empty() && added_keys.empty() &&
           values.empty();
  }
  // Both lists are searched because a file recorded as added exists by the time of a second
  // installation. Looking only at `kept` would then take the installation's own file for an
  // original.
  bool HasFile(const std::string& relative) const {
    const auto same = [&](const std::string& r) { return SameName(r, relative); };
    return std::any_of(kept.begin(), kept.end(), same) ||
           std::any_of(added.begin(), added.end(), same);
  }
  bool HasFolder(const std::string& relative) const {
    return std::any_of(added_folders.begin(), added_folders.end(),
                       [&](const std::string& r) { return SameName(r, relative); });
  }
  // True when the key is one the installation created, or lies below one.
  bool KeyAdded(RegistryRoot root, const std::string& path) const {
    // With "Software\Game" added, "software\game\Video" matches because the character at index 13
    // is a backslash, while "Software\Games" does not. The size comparison comes first, so that
    // the index lies inside the string.
    const std::string wanted = base::AsciiLower(path);
    return std::any_of(added_keys.begin(), added_keys.end(), [&](const KeyRef& key) {
      const std::string added = base::AsciiLower(key.path);
      return key.root == root &&
             (wanted == added || (wanted.size() > added.size() && wanted.starts_with(added) &&
                                  wanted[added.size()] == '\\'));
    });
  }
  // Values recorded as missing count as well: once the installation has created such a value, it
  // must not be recorded again as one that existed.
  bool HasValue(RegistryRoot root, const std::string& path, const std::string& name) const {
    return std::any_of(values.begin(), values.end(), [&](const ValueRecord& v) {
      return v.root == root && SameName(v.path, path) && SameName(v.name, name);
    });
  }
  // Does not look for duplicates; it relies on Plan having left out whatever the existing record
  // already has.
  void Append(const Record& more) {
    kept.insert(kept.end(), more.kept.begin(), more.kept.end());
    added.insert(added.end(), more.added.begin(), more.added.end());
    added_folders.insert(added_folders.end(), more.added_folders.begin(), more.added_folders.end());
    added_keys.insert(added_keys.end(), more.added_keys.begin(), more.added_keys.end());
    values.insert(values.end(), more.values.begin(), more.values.end());
  }
};

// Fields are separated by tabs; a backslash, tab, carriage return or line feed inside a
// field is escaped, so any name survives.
std::string Escape(const std::string& field) {
  // A registry path such as Software\Game is stored as Software\\Game. Bytes outside the four
  // cases pass unchanged, so UTF-8 names stay readable in the record.
  std::string out;
  for (char c : field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The reverse of Escape. It starts with one empty field and each raw tab opens another, so two
// tabs in a row or a tab at the end keep their empty field; the field counts in ParseRecord depend
// on that. Nullopt means an escape that Escape does not write.
std::optional<std::vector<std::string>> SplitFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c != '\\') {
      fields.back() += c;
    } else if (++i == line.size()) {
      // The test above has already stepped past the backslash, and the line ends there: the escape
      // is cut off.
      return std::nullopt;
    } else if (line[i] == '\\') {
      fields.back() += '\\';
    } else if (line[i] == 't') {
      fields.back() += '\t';
    } else if (line[i] == 'r') {
      fields.back() += '\r';
    } else if (line[i] == 'n') {
      fields.back() += '\n';
    } else {
      return std::nullopt;
    }
  }
  return fields;
}

// Two digits for each byte, high half first: 0x1F becomes "1f".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Accepts just what Hex writes: an even number of digits, with letters in lower case. Empty text
// gives an empty vector, not nullopt, because a registry value may hold no data.
std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

// These spellings are part of the record's format, and RootFromField must know each of them.
std::string RootField(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU";
}

std::optional<RegistryRoot> RootFromField(const std::string& field) {
  if (field == "HKLM") return RegistryRoot::kLocalMachine;
  if (field == "HKCU") return RegistryRoot::kCurrentUser;
  return std::nullopt;
}

// Writes one line per entry: its kind, then its fields. ParseRecord reads the kinds in whatever
// order they come, but the order inside each list is kept.
std::string RecordText(const Record& record) {
  std::string text = std::string(kRecordHeader) + "\r\n";
  const auto line = [&](std::initializer_list<std::string> fields) {
    bool first = true;
    for (const std::string& field : fields) {
      if (!first) text += '\t';
      text += Escape(field);
      first = false;
    }
    text += "\r\n";
  };
  for (const auto& r : record.kept) line({"kept", r});
  for (const auto& r : record.added) line({"added", r});
  for (const auto& r : record.added_folders) line({"added-folder", r});
  for (const auto& k : record.added_keys) line({"added-key", RootField(k.root), k.path});
  for (const auto& v : record.values) {
    if (v.existed) {
      // Empty data still leaves a tab at the end, so the line has its six fields. The type is
      // written in decimal, the data in hex.
      line({"value", RootField(v.root), v.path, v.name, std::to_string(v.type), Hex(v.data)});
    } else {
      line({"no-value", RootField(v.root), v.path, v.name});
    }
  }
  return text;
}

// Strict on purpose of the whole: one unknown kind, wrong field count or bad field rejects the
// entire record, so that a restore never works from half of it.
std::optional<Record> ParseRecord(std::string_view text) {
  Record record;
  bool header = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // On a last line without a line feed `end` is npos, and substr then takes all that remains.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // This can only be part of the line end, since Escape writes a carriage return inside a field
    // as a backslash and an r.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      if (line != kRecordHeader) return std::nullopt;
      header = false;
      continue;
    }
    if (line.empty()) continue;
    const std::optional<std::vector<std::string>> fields = SplitFields(line);
    if (!fields) return std::nullopt;
    const std::vector<std::string>& f = *fields;
    const std::string& kind = f[0];
    if (kind == "kept" && f.size() == 2) {
      record.kept.push_back(f[1]);
    } else if (kind == "added" && f.size() == 2) {
      record.added.push_back(f[1]);
    } else if (kind == "added-folder" && f.size() == 2) {
      record.added_folders.push_back(f[1]);
    } else if (kind == "added-key" && f.size() == 3 && RootFromField(f[1])) {
      record.added_keys.push_back({*RootFromField(f[1]), f[2]});
    } else if (kind == "value" && f.size() == 6 && RootFromField(f[1])) {
      const std::optional<std::vector<uint8_t>> data = FromHex(f[5]);
      // One to ten digits are enough for the largest uint32_t, 4294967295, and few enough that
      // stoull neither throws nor overflows.
      if (!data || f[4].empty() || f[4].find_first_not_of("0123456789") != std::string::npos ||
          f[4].size() > 10) {
        return std::nullopt;
      }
      record.values.push_back({*RootFromField(f[1]), f[2], f[3], true,
                               static_cast<uint32_t>(std::stoull(f[4])), *data});
    } else if (kind == "no-value" && f.size() == 4 && RootFromField(f[1])) {
      record.values.push_back({*RootFromField(f[1]), f[2], f[3], false, 0, {}});
    } else {
      return std::nullopt;
    }
  }
  // The text was empty, so not even the header was seen.
  if (header) return std::nullopt;
  return record;
}

// Loops because one Read may deliver less than asked. A file that ends before its reported size
// gives nullopt, an empty file an empty vector.
std::optional<std::vector<uint8_t>> ReadWholeFile(OsServices& os, const std::string& path) {
  std::unique_ptr<platform::File> file = os.OpenFileForReading(path);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t got = file->Read(bytes.data() + done, bytes.size() - done);
    if (got == 0) return std::nullopt;
    done += got;
  }
  return bytes;
}

// Nullopt when written, else the reason.
std::optional<std::string> WriteWholeFile(OsServices& os, const std::string& path,
                                          std::string_view text) {
  // The file object goes out of scope on return, so SaveRecord can delete or move files afterwards
  // without a handle of its own still open.
  platform::CreateFileResult created = os.CreateOrReplaceFile(path);
  if (!created.file) return created.error_text;
  if (created.file->Write(text.data(), text.size()) != text.size()) {
    return std::string(messages::kStreamWriteError);
  }
  return std::nullopt;
}

// Deletes a file, also a read-only one (it is about to be replaced or is no longer wanted).
bool DeleteEvenReadOnly(OsServices& os, const std::string& path) {
  if (os.DeleteFile(path)) return true;
  return os.SetFileAttributes(path, platform::kAttributeNormal) && os.DeleteFile(path);
}

// The record of the backup in `folder`. A record that was being replaced when the program
// stopped is found under its new name. Raises when the record is damaged.
std::optional<Record> LoadRecord(OsServices& os, const std::string& folder) {
  // The usual name comes first; the new name counts only when no file has the usual one, which is
  // the state between the delete and the move in SaveRecord. The first file found decides: if it
  // is damaged, the other is not tried.
  for (const std::string& name :
       {std::string(kRecordName), std::string(kRecordName) + kNewRecordSuffix}) {
    const std::string path = folder + "\\" + name;
    if (!os.FileExists(path)) continue;
    const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(os, path);
    std::optional<Record> record;
    // A record that cannot be read leaves `record` empty and is reported like a damaged one.
    // Treating it as absent would make KeepOriginals begin a new backup over the old one.
    if (bytes)
      record = ParseRecord(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!record) throw Exception(messages::Format(messages::kBackupRecordDamaged, {path}));
    return record;
  }
  // No record under either name means that there is no backup, which callers must tell apart from
  // a damaged one.
  return std::nullopt;
}

// Writes the record under a new name, then puts it in place of the old one. Raises with
// the reason when it cannot.
void SaveRecord(OsServices& os, const std::string& folder, const Record& record) {
  // The new text is written in full before the old record is touched, so a failed write leaves the
  // old one as it was.
  const std::string path = folder + "\\" + kRecordName;
  const std::string fresh = path + kNewRecordSuffix;
  if (const auto reason = WriteWholeFile(os, fresh, RecordText(record))) {
    throw Exception(messages::Format(messages::kCannotWriteRecord, {fresh, *reason}));
  }
  // The old record is deleted to free its name for the move. A new backup has none, and the delete
  // is skipped.
  if ((os.FileExists(path) && !os.DeleteFile(path)) || !os.MoveFile(fresh, path)) {
    throw Exception(messages::Format(messages::kCannotWriteRecord,
                                     {path, "the earlier record cannot be replaced"}));
  }
}

// ---- what the payload will do -------------------------------------------------------------

// The bytes of `entry`, inflated straight from the archive; nullopt when they cannot be read
// or do not match their CRC-32.
std::optional<std::vector<uint8_t>> ReadMember(OsServices& os, const std::string& archive,
                                               const zip::Entry& entry) {
  // The fixed part of a zip local file header; the member's name and an extra field, both of
  // variable length, follow it before the data.
  constexpr uint64_t kLocalHeaderSize = 30;
  // 16 MiB. Both buffers are allocated from sizes the archive states, so the limit is tested
  // before either is made.
  constexpr size_t kMaxMemberSize = 16 << 20;
  // Method 0 is stored and 8 is deflate; other methods are refused.
  if (entry.uncompressed_size > kMaxMemberSize || entry.compressed_size > kMaxMemberSize ||
      (entry.method != 0 && entry.method != 8)) {
    return std::nullopt;
  }
  std::unique_ptr<platform::File> file = os.OpenFileForReading(archive);
  uint8_t header[kLocalHeaderSize];
  if (!file || !file->Seek(entry.local_header_offset) ||
      file->Read(header, sizeof header) != sizeof header) {
    return std::nullopt;
  }
  // Bytes 26 and 27 hold the name's length and 28 and 29 the extra field's, low byte first. With a
  // header at 1000, a name of 10 and an extra field of 4, the data starts at 1000 + 30 + 10 + 4 =
  // 1044. The lengths come from the local header because its extra field may differ from the
  // central directory's.
  const uint64_t data_offset = entry.local_header_offset + kLocalHeaderSize +
                               (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
  std::vector<uint8_t> packed(static_cast<size_t>(entry.compressed_size));
  if (!file->Seek(data_offset) ||
      (!packed.empty() && file->Read(packed.data(), packed.size()) != packed.size())) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(entry.uncompressed_size));
  if (entry.method == 0) {
    // A stored member takes its length from the compressed size; the CRC below then checks the
    // content.
    bytes = packed;
  } else {
    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate data, without the zlib header and
    // checksum, which is how zip archives store it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = bytes.data();
    stream.avail_out = static_cast<uInt>(bytes.size());
    // All the input and the whole output buffer are at hand, so one call with Z_FINISH must reach
    // the end. A full buffer without the end of the stream, or an end that leaves room over, means
    // that the stated size is wrong.
    const int status = inflate(&stream, Z_FINISH);
    const bool complete = status == Z_STREAM_END && stream.avail_out == 0;
    // Called before the result is looked at, so that zlib's memory is released on failure too.
    inflateEnd(&stream);
    if (!complete) return std::nullopt;
  }
  if (Crc32(0, bytes.data(), bytes.size()) != entry.crc32) return std::nullopt;
  return bytes;
}

// Deletes the payload's copy when the listing is done, also after an error.
class FileRemover {
 public:
  FileRemover(OsServices& os, std::string path) : os_(os), path_(std::move(path)) {}
  FileRemover(const FileRemover&) = delete;
  FileRemover& operator=(const FileRemover&) = delete;
  ~FileRemover() {
    // The copy may never have been made, if saving it failed early.
    if (os_.FileExists(path_)) os_.DeleteFile(path_);
  }

 private:
  OsServices& os_;
  std::string path_;
};

struct PayloadPlan {
  std::vector<std::string> members;  // relative output paths of the file members
  // Empty when the payload has no registry file; Plan then stops after the files.
  std::optional<std::vector<uint8_t>> registry_file;
};

PayloadPlan ReadPayload(OsServices& os, const std::string& payload_name,
                        const std::string& target_folder, const std::string& scratch) {
  // Set up before the copy is written, so that a copy broken off halfway is deleted as well.
  FileRemover remove(os, scratch);
  SavePayloadToFile(os, payload_name, scratch);
  PayloadPlan plan;
  for (const zip::Entry& entry : zip::ZipReader(os, scratch, target_folder).List()) {
    const std::string& name = entry.name;
    // Folder members and names that lead outside are never written as files here.
    if (name.empty() || name.back() == '/' || name.back() == '\\' || zip::NameLeadsOutside(name)) {
      continue;
    }
    std::string relative = name;
    // Archive names use forward slashes. With backslashes "data/a.big" becomes "data\a.big", the
    // form in which the record, the name comparisons and the joined paths use it.
    std::replace(relative.begin(), relative.end(), '/', '\\');
    // The registry file is listed as a member too, so it is kept or recorded as added like other
    // files, besides being read for its keys.
    plan.members.push_back(relative);
    if (SameName(relative, kRegistryFileName)) {
      plan.registry_file = ReadMember(os, scratch, entry);
      // Going on without its content would leave the registry changes out of the record, so the
      // backup stops here.
      if (!plan.registry_file) throw Exception(messages::Format(messages::kInvalidCrc, {name}));
    }
  }
  return plan;
}

// What is new to the record: files the installation will replace or add, and registry
// values and keys the registry file will change. Reads only.
Record Plan(OsServices& os, const std::string& target_folder, const PayloadPlan& payload,
            const Record& known) {
  // Whatever `known` has already is left out: its copies and values date from before the first
  // installation, while the disk now shows that installation's results.
  Record plan;
  const std::string output_folder = zip::OutputFolderFor(target_folder);
  // A file already there is kept, a free name is recorded as added, and a path taken by a folder
  // is not recorded at all. Checking `plan` too covers a member that the archive lists twice.
  const auto add_file = [&](const std::string& relative, const std::string& path) {
    if (known.HasFile(relative) || plan.HasFile(relative)) return;
    if (os.FileExists(path)) {
      plan.kept.push_back(relative);
    } else if (!IsFolder(os, path)) {
      plan.added.push_back(relative);
    }
  };
  bool has_game_data = false;
  for (const std::string& relative : payload.members) {
    add_file(relative, output_folder + relative);
    has_game_data = has_game_data || SameName(relative, kGameDataFileName);
  }
  // The game data file is counted at a second place, in the preload folder, besides its own member
  // path. That folder is noted as added only if it is missing now and no earlier run noted it.
  if (has_game_data) {
    const std::string preload = target_folder + kPreloadFolderName;
    if (!known.HasFolder(kPreloadFolderName) && !IsFolder(os, preload)) {
      plan.added_folders.push_back(kPreloadFolderName);
    }
    const std::string relative = std::string(kPreloadFolderName) + "\\" + kGameDataFileName;
    add_file(relative, target_folder + relative);
  }
  if (!payload.registry_file) return plan;

  for (const RegFileKey& key : ParseRegFile(*payload.registry_file)) {
    // The key as messages show it; a key that is the root itself has no path and gets no trailing
    // backslash.
    const std::string shown = key.root_name + (key.path.empty() ? "" : "\\" + key.path);
    if (!key.root)
      throw Exception(messages::Format(messages::kRegistryRootUnsupported, {key.root_name}));
    // The record can hold single values and created keys but not the contents of a deleted key, so
    // such a file is refused. Plan runs before WriteBackup, so no original has been copied yet.
    if (key.deleted) throw Exception(messages::Format(messages::kRegistryKeyDeleted, {shown}));
    const RegistryRoot root = *key.root;
    // Restoring deletes an added key with all below it, so its values need no entries of their
    // own.
    if (known.KeyAdded(root, key.path) || plan.KeyAdded(root, key.path)) continue;
    platform::OpenKeyResult opened = os.OpenRegistryKey(root, key.path, platform::kKeyRead);
    if (!opened.key) {
      // Only a missing key means that the import will create it. With another error, such as
      // denied access, its present values are unknown and could not be restored.
      if (opened.error != platform::kErrorFileNotFound) {
        throw Exception(
            messages::Format(messages::kRegistryUnreadable, {shown, int64_t{opened.error}}));
      }
      // The import creates the key and any missing keys above it: the highest missing one
      // goes, with everything below it, when the originals are restored.
      std::string missing = key.path;
      // Tries the parents from the top down. For "Software\Game\Video" where only "Software"
      // exists, "Software" opens and "Software\Game" does not, so "Software\Game" is recorded. If
      // all the parents open, `missing` stays the full path. Recording only the lowest key would
      // leave empty parents behind after a restore.
      for (size_t slash = key.path.find('\\'); slash != std::string::npos;
           slash = key.path.find('\\', slash + 1)) {
        const std::string parent = key.path.substr(0, slash);
        if (!os.OpenRegistryKey(root, parent, platform::kKeyRead).key) {
          missing = parent;
          break;
        }
      }
      plan.added_keys.push_back({root, missing});
      continue;
    }
    for (const std::string& name : key.value_names) {
      // Checking `plan` as well keeps a value that the file sets twice from being recorded twice.
      if (known.HasValue(root, key.path, name) || plan.HasValue(root, key.path, name)) continue;
      ValueRecord value{root, key.path, name, false, 0, {}};
      uint32_t type = 0, size = 0;
      // The first call gives the type and size, the second fills a buffer of that size. Not found
      // is an expected answer and leaves `existed` false; other errors stop the backup.
      const long queried = opened.key->QueryValue(name, type, size);
      if (queried == platform::kErrorSuccess) {
        std::vector<uint8_t> data(size);
        uint32_t delivered = size;
        const long read = opened.key->ReadValue(name, data.data(), delivered);
        if (read != platform::kErrorSuccess) {
          throw Exception(messages::Format(messages::kRegistryUnreadable, {shown, int64_t{read}}));
        }
        // Keeps just the bytes delivered, which may be fewer than the size asked about.
        data.resize(delivered);
        value.existed = true;
        value.type = type;
        value.data = std::move(data);
      } else if (queried != platform::kErrorFileNotFound) {
        throw Exception(messages::Format(messages::kRegistryUnreadable, {shown, int64_t{queried}}));
      }
      plan.values.push_back(std::move(value));
    }
  }
  return plan;
}

// ---- writing the backup, undone when it fails --------------------------------------------

// Remembers what a backup run has written, and removes it unless the run commits.
class BackupWriter {
 public:
  explicit BackupWriter(OsServices& os) : os_(os) {}
  BackupWriter(const BackupWriter&) = delete;
  BackupWriter& operator=(const BackupWriter&) = delete;
  ~BackupWriter() {
    if (committed_) return;
    // Files go before folders, because a folder must be empty to be removed. Results are ignored:
    // a name may have been announced and never written.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) os_.DeleteFile(*it);
    // A new record goes only while the earlier one is in place: if that was deleted already,
    // the new one is all there is (LoadRecord finds it under its new name).
    if (record_ && os_.FileExists(record_->second)) os_.DeleteFile(record_->first);
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) os_.RemoveFolder(*it);
  }

  // Creates `folder` and its missing parents, remembering those that were missing.
  bool CreateFolder(const std::string& folder) {
    // The missing folders must be listed before creation, since afterwards they look like the ones
    // that were there. They are collected deepest first and stored in reverse, parents first, so
    // that the destructor's backward walk meets children before parents. With only "C:\g" present,
    // "C:\g\b\files" stores "C:\g\b", then "C:\g\b\files".
    std::vector<std::string> missing;
    for (std::string at = folder; !at.empty() && !IsFolder(os_, at); at = ParentOf(at)) {
      missing.push_back(at);
    }
    const bool created = os_.CreateFolderWithParents(folder);
    // Stored even when creation failed, as some of the parents may have been made.
    folders_.insert(folders_.end(), missing.rbegin(), missing.rend());
    return created;
  }
  // To be called before the writing starts, so that a file broken off halfway is removed too.
  void WillWrite(const std::string& file) { files_.push_back(file); }
  // The record is written as `fresh`, then takes the place of `record`.
  void WillReplaceRecord(const std::string& fresh, const std::string& record) {
    record_.emplace(fresh, record);
  }
  // Call it only once the record is saved; from then on the destructor removes nothing.
  void Commit() { committed_ = true; }

 private:
  OsServices& os_;
  std::vector<std::string> files_, folders_;
  // First the new record's path, then the path of the earlier one it replaces.
  std::optional<std::pair<std::string, std::string>> record_;
  bool committed_ = false;
};

std::string FilesFolder(const std::string& backup_folder) {
  // Copies lie here under their own relative paths: "data\a.big" is kept as "files\data\a.big" in
  // the backup folder.
  return backup_folder + "\\" + kFilesFolderName;
}

// Copies the files, writes the note (for a new backup) and the record. Raises with the
// reason; the caller's writer removes what was written.
void WriteBackup(OsServices& os, BackupWriter& writer, const std::string& target_folder,
                 const std::string& backup_folder, bool fresh, const Record& plan,
                 const Record& record, const StepLog& log) {
  for (const std::string& relative : plan.kept) {
    const std::string copy = FilesFolder(backup_folder) + "\\" + relative;
    // The result is not tested, because a missing folder makes the copy below fail, and that error
    // carries the system's reason.
    writer.CreateFolder(ParentOf(copy));
    writer.WillWrite(copy);
    std::string error;
    const std::string original = target_folder + relative;
    if (!os.CopyFile(original, copy, error)) {
      throw Exception(messages::Format(messages::kCannotCopy, {original, error}));
    }
    log("Backup: kept " + original);
  }
  for (const std::string& relative : plan.added)
    log("Backup: added by the installation: " + relative);
  for (const ValueRecord& v : plan.values) {
    log("Backup: registry value \"" + v.name + "\" of " + KeyText(v.root, v.path) +
        (v.existed ? " kept" : " did not exist"));
  }
  for (const KeyRef& k : plan.added_keys) {
    log("Backup: registry key " + KeyText(k.root, k.path) + " did not exist");
  }
  // A later run leaves the note alone, so a failure of that run cannot make the writer delete it.
  if (fresh) {
    const std::string note = backup_folder + "\\" + kNoteName;
    writer.WillWrite(note);
    // With a byte-order mark, so that every Notepad reads it as UTF-8.
    if (const auto reason = WriteWholeFile(os, note, std::string("\xEF\xBB\xBF") + kNote)) {
      throw Exception(messages::Format(messages::kCannotWriteRecord, {note, *reason}));
    }
  }
  const std::string record_path = backup_folder + "\\" + kRecordName;
  // In a new backup both record names are simply this run's files. In an existing one the earlier
  // record has to outlive a failure, so the writer gets the pair and decides by what is on disk.
  if (fresh) {
    writer.WillWrite(record_path);
    writer.WillWrite(record_path + kNewRecordSuffix);
  } else {
    writer.WillReplaceRecord(record_path + kNewRecordSuffix, record_path);
  }
  // Comes last, when the copies it names exist. If it throws, the writer removes this run's copies
  // and the earlier record still describes the rest.
  SaveRecord(os, backup_folder, record);
}

}  // namespace

std::string BackupFolderFor(const std::string& target_folder) {
  // Joined without a separator, so `target_folder` must end with one, here and wherever a relative
  // path is appended to it.
  return target_folder + kFolderName;
}

void KeepOriginals(OsServices& os, const std::string& target_folder,
                   const std::string& payload_name, const StepLog& log) {
  const std::string backup_folder = BackupFolderFor(target_folder);
  const auto fail = [&](const std::string& why) {
    return Exception(messages::Format(messages::kCannotKeepOriginals, {backup_folder, why}));
  };
  // Declared outside the try block, so it is destroyed, and cleans up, as the exception from the
  // handler below leaves the function.
  BackupWriter writer(os);
  try {
    std::optional<Record> known = LoadRecord(os, backup_folder);
    // Decides later whether the note is written and how the writer treats the record.
    const bool fresh = !known;
    if (!known) known.emplace();
    // The folder has to exist before the payload is read, because the payload's scratch copy is
    // put into it.
    if (!writer.CreateFolder(backup_folder)) {
      throw Exception(messages::Format(messages::kUnableToCreateFile, {backup_folder}));
    }
    // The scratch copy is deleted by the time this returns, so it cannot keep the writer from
    // removing the folder later.
    const PayloadPlan payload =
        ReadPayload(os, payload_name, target_folder, backup_folder + "\\" + kPayloadCopyName);
    const Record plan = Plan(os, target_folder, payload, *known);
    // A first run goes on even with an empty plan, so that a record exists; only a repeated run
    // may stop here.
    if (!fresh && plan.Empty()) {
      log("Backup: the originals kept before the first installation stay as they are");
      writer.Commit();
      return;
    }
    // The saved record is the earlier one plus the new entries. Saving `plan` alone would lose
    // what the first installation changed.
    Record record = *known;
    record.Append(plan);
    WriteBackup(os, writer, target_folder, backup_folder, fresh, plan, record, log);
    // Committed before the last log line, so that trouble while logging cannot undo a finished
    // backup.
    writer.Commit();
    log("Backup: written to " + backup_folder);
  } catch (const Exception& error) {
    // Adds the backup folder to the message, whichever step failed.
    throw fail(error.Message());
  }
}

bool RestoreOriginals(OsServices& os, const std::string& target_folder, const StepLog& log) {
  const std::string backup_folder = BackupFolderFor(target_folder);
  const std::optional<Record> record = LoadRecord(os, backup_folder);
  // False means that there is nothing to restore. Failures further down throw and leave the record
  // in place, so the restore can be run again; the steps accept work that is already done.
  if (!record) return false;
  const std::string files_folder = FilesFolder(backup_folder);

  for (const std::string& relative : record->kept) {
    const std::string copy = files_folder + "\\" + relative;
    const std::string original = target_folder + relative;
    if (!os.FileExists(copy)) continue;  // put back by an earlier, interrupted restore
    // Clears the way for the move, also when the installed file is read-only.
    if (os.FileExists(original) && !DeleteEvenReadOnly(os, original)) {
      throw Exception(messages::Format(messages::kCannotRestoreFile, {original}));
    }
    // The folder may have been deleted since the installation.
    os.CreateFolderWithParents(ParentOf(original));
    // Moving rather than copying uses up the kept file, and its absence is how a repeated restore
    // knows that this one is done.
    if (!os.MoveFile(copy, original)) {
      throw Exception(messages::Format(messages::kCannotRestoreFile, {original}));
    }
    log("Restore: put back " + original);
  }
  for (const std::string& relative : record->added) {
    const std::string path = target_folder + relative;
    // Already gone, through an earlier restore or by the user's hand; that is the state wanted.
    if (!os.FileExists(path)) continue;
    if (!DeleteEvenReadOnly(os, path)) {
      throw Exception(messages::Format(messages::kCannotDeleteAdded, {path}));
    }
    log("Restore: deleted " + path);
  }
  // A folder the installation created goes only when nothing else was put into it since.
  for (const std::string& relative : record->added_folders) {
    if (os.RemoveFolder(target_folder + relative))
      log("Restore: removed " + target_folder + relative);
  }

  for (const ValueRecord& v : record->values) {
    const std::string key = KeyText(v.root, v.path);
    long status = platform::kErrorSuccess;
    if (v.existed) {
      // Creates the key rather than just opening it, so that the value can return even if its key
      // was deleted meanwhile.
      platform::OpenKeyResult opened = os.CreateRegistryKey(v.root, v.path);
      status = opened.key ? opened.key->SetValue(v.name, v.type, v.data) : opened.error;
    } else {
      platform::OpenKeyResult opened =
          os.OpenRegistryKey(v.root, v.path, platform::kKeyRead | platform::kKeyWrite);
      if (opened.key) status = opened.key->DeleteValue(v.name);
      // The value did not exist before the installation, so finding it missing now is success.
      if (status == platform::kErrorFileNotFound) status = platform::kErrorSuccess;
    }
    if (status != platform::kErrorSuccess) {
      throw Exception(
          messages::Format(messages::kCannotRestoreValue, {v.name, key, int64_t{status}}));
    }
    log("Restore: registry value \"" + v.name + "\" of " + key +
        (v.existed ? " put back" : " removed"));
  }
  for (const KeyRef& k : record->added_keys) {
    // Takes the whole tree, including values and subkeys put there after the installation. A key
    // that is already missing passes, as after an interrupted restore.
    const long status = os.DeleteRegistryKeyTree(k.root, k.path);
    if (status != platform::kErrorSuccess && status != platform::kErrorFileNotFound) {
      throw Exception(
          messages::Format(messages::kCannotDeleteKey, {KeyText(k.root, k.path), int64_t{status}}));
    }
    log("Restore: registry key " + KeyText(k.root, k.path) + " removed");
  }

  // The backup itself: its folders deepest first, then the note and the record.
  std::vector<std::string> folders;
  // For "a\b\c.big" this lists the copies' folders "a\b" and "a". Several files in one folder list
  // it repeatedly; the extra removals fail and are ignored.
  for (const std::string& relative : record->kept) {
    for (std::string at = ParentOf(relative); !at.empty(); at = ParentOf(at)) {
      folders.push_back(files_folder + "\\" + at);
    }
  }
  // A folder's path is always longer than its parent's, so sorting by falling length puts children
  // before parents, and each folder can be empty when its turn comes.
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : folders) os.RemoveFolder(folder);
  os.RemoveFolder(files_folder);
  os.DeleteFile(backup_folder + "\\" + kNoteName);
  // Goes before the record proper: if the program stopped with only this one left, LoadRecord
  // would take it for the backup's record.
  os.DeleteFile(backup_folder + "\\" + kRecordName + kNewRecordSuffix);
  // The record is the last file to go, so a restore stopped earlier still finds it and can finish.
  os.DeleteFile(backup_folder + "\\" + kRecordName);
  // Goes only when empty, so a file someone else put there stays, folder and all; the result does
  // not change the outcome.
  os.RemoveFolder(backup_folder);
  log("Restore: backup removed from " + backup_folder);
  return true;
}

}  // namespace install::backup
