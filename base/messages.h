// Every text the user can see, word for word, in one place. Formats take their values with
// Format() below, in order; "%s" is text and "%d" a decimal number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace messages {

// Payload and archive handling.
inline constexpr std::string_view kResourceNotFound = "Resource \"%s\" not found";
inline constexpr std::string_view kUnableToCreateFileWithReason =
    "Unable to create file \"%s\": %s";
inline constexpr std::string_view kStreamWriteError = "Stream write error";
inline constexpr std::string_view kStreamWriteErrorIn = "Stream write error: \"%s\"";
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kUnableToOpenFile = "Unable to open file \"%s\"";
inline constexpr std::string_view kCorruptZipFile = "Corrupt ZIP file %s.";
inline constexpr std::string_view kMultiDiskUnsupported =
    "A central directory split over multiple disks is unsupported.";
inline constexpr std::string_view kTooManyEntries =
    "Encountered %d file entries; maximum supported is %d.";
inline constexpr std::string_view kOffsetTooLarge =
    "Position/offset %d is larger than maximum supported %d.";
inline constexpr std::string_view kEncryptionUnsupported =
    "Cannot unzip item \"%s\" : encryption is not supported.";
inline constexpr std::string_view kPatchSetsUnsupported =
    "Cannot unzip item \"%s\" : Patch sets are not supported.";
inline constexpr std::string_view kNameLeadsOutside =
    "Cannot unzip item \"%s\" : the name leads outside the target folder.";
inline constexpr std::string_view kUnableToCreateFile = "Unable to create file \"%s\"";
inline constexpr std::string_view kUnsupportedCompression = "Unsupported compression format %d";
inline constexpr std::string_view kInvalidCrc = "Invalid CRC checksum while unzipping %s.";

// Game folder lookup.
inline constexpr std::string_view kInvalidRegistryDataType = "Invalid registry data type: \"%s\"";
inline constexpr std::string_view kFailedToGetData = "Failed to get data for value \"%s\"";

// Keeping and restoring the originals.
inline constexpr std::string_view kCannotKeepOriginals =
    "The originals cannot be kept in \"%s\": %s";
inline constexpr std::string_view kCannotCopy = "Unable to copy \"%s\": %s";
inline constexpr std::string_view kCannotWriteRecord = "Unable to write \"%s\": %s";
inline constexpr std::string_view kRegistryRootUnsupported =
    "the registry file changes keys under %s, which cannot be kept";
inline constexpr std::string_view kRegistryKeyDeleted =
    "the registry file deletes the key %s, which cannot be kept";
inline constexpr std::string_view kRegistryUnreadable =
    "the registry key %s cannot be read (error %d)";
inline constexpr std::string_view kBackupRecordDamaged = "The backup record \"%s\" is damaged.";
inline constexpr std::string_view kCannotRestoreFile =
    "Unable to restore \"%s\": the file cannot be replaced.";
inline constexpr std::string_view kCannotDeleteAdded =
    "Unable to delete \"%s\", which the installation added.";
inline constexpr std::string_view kCannotRestoreValue =
    "Unable to restore the registry value \"%s\" of %s (error %d).";
inline constexpr std::string_view kCannotDeleteKey =
    "Unable to delete the registry key %s (error %d).";
inline constexpr std::string_view kLogInTheWay =
    "The log cannot be written to \"%s\": the installation replaces or keeps that file, or it "
    "lies in the backup folder.";
inline constexpr std::string_view kNoBackup = "There is no backup of the originals in \"%s\".";
inline constexpr std::string_view kKeptCopyMissing =
    "The kept original of \"%s\" is missing from the backup, so it cannot be put back.";
inline constexpr std::string_view kRecordWouldBeRefused =
    "the payload's registry file names keys or values that the installer's own list does not "
    "hold";

// The uninstall entry and its restorer.
inline constexpr std::string_view kCannotWriteUninstallEntry =
    "The uninstall entry %s cannot be written (error %d).";
inline constexpr std::string_view kCannotDeleteUninstallEntry =
    "The uninstall entry %s cannot be removed (error %d).";
inline constexpr std::string_view kCannotWriteRestorer = "Unable to write the restorer \"%s\": %s";

// A game folder that only an administrator may write, in unattended use (never a prompt).
inline constexpr std::string_view kFolderNeedsRights =
    "The game folder \"%s\" cannot be written without administrator rights: run the "
    "installer as administrator.";

// One installation or restore per game folder at a time.
inline constexpr std::string_view kAnotherRunInFolder =
    "Another installation or restore of the game folder \"%s\" is running. Wait until it "
    "has finished, then try again.";
inline constexpr std::string_view kMemberIsLockFile =
    "Cannot unzip item \"%s\" : the name is the installer's own lock file.";

// Window and start-up.
inline constexpr std::string_view kFormResourceNotFound =
    "Form resource %s not found. For resourceless forms CreateNew constructor must be used. "
    "See the global variable RequireDerivedFormResource.";
inline constexpr std::string_view kErrorBoxFormat =
    "%s%sPress OK to ignore and risk data corruption.%sPress Abort to kill the program.";

// The window's own texts beyond its layout (Czech, as the window is).
// The folder picker's name for screen readers and its tooltip ("Browse...").
inline constexpr std::string_view kBrowseButtonName = "Procházet…";
// A game folder that only an administrator may write: the offer to start again with
// administrator rights, and its two answers.
inline constexpr std::string_view kElevationOffer =
    "Do složky „%s“ nelze bez práv správce zapisovat.\r\n\r\nInstalaci lze spustit znovu "
    "s právy správce, se stejnou složkou a rozlišením. Windows se nejprve zeptá na svolení.";
inline constexpr std::string_view kElevationAccept = "Spustit znovu jako správce";
inline constexpr std::string_view kElevationDecline = "Zrušit";
// The restart with administrator rights could not be started (the system's reason).
inline constexpr std::string_view kElevationFailed = "Instalaci s právy správce nelze spustit: %s";

// A value for Format(): text or a whole number.
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(const char* text) : text_(text) {}
  FormatArg(int64_t number) : text_(std::to_string(number)) {}
  FormatArg(int number) : text_(std::to_string(number)) {}
  FormatArg(uint64_t number) : text_(std::to_string(number)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Replaces each "%s" or "%d" in `format` with the next argument; other text stays.
inline std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 's' || format[i + 1] == 'd') && next != args.end()) {
      out += (next++)->text();
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace messages
