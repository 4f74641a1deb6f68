// Every text the user can see, word for word, in one place. Formats take their values with
// Format() below, in order; "%s" is text and "%d" a decimal number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"

namespace messages {

// Payload and archive handling.
inline constexpr std::string_view kResourceNotFound = "Resource \"%s\" not found";
inline constexpr std::string_view kUnableToCreateFileWithReason =
    "Unable to create file \"%s\": %s";
inline constexpr std::string_view kStreamWriteError = "Stream write error";
inline constexpr std::string_view kStreamWriteErrorIn = "Stream write error: \"%s\"";
// The same, with the system's words for why (a full disk).
inline constexpr std::string_view kStreamWriteErrorInWithReason = "Stream write error: \"%s\": %s";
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
// A file held by a running program, after the extraction's own sentence: the programs as
// kHolder gives them, joined by ", ".
inline constexpr std::string_view kFileInUseBy = "%s: it is in use by %s. Close it and try again.";
inline constexpr std::string_view kHolder = "%s (process %d)";
inline constexpr std::string_view kFileInUse =
    "%s: it is in use by another program. Close it and try again.";

// A volume without the room an installation needs, found before anything is written.
inline constexpr std::string_view kNotEnoughSpace =
    "There is not enough free space for the installation in \"%s\": it needs %d MB, and %d MB "
    "are free.";
inline constexpr std::string_view kUnsupportedCompression = "Unsupported compression format %d";
inline constexpr std::string_view kInvalidCrc = "Invalid CRC checksum while unzipping %s.";

// Game folder lookup.
inline constexpr std::string_view kInvalidRegistryDataType = "Invalid registry data type: \"%s\"";
inline constexpr std::string_view kFailedToGetData = "Failed to get data for value \"%s\"";

// The command line.
inline constexpr std::string_view kUnknownSwitch = "Unknown switch: %s";
inline constexpr std::string_view kSwitchTakesNoValue = "The switch %s takes no value: %s";
inline constexpr std::string_view kSwitchNeedsValue = "The switch %s needs a value: %s=...";
inline constexpr std::string_view kSwitchNeedsFileName =
    "The switch %s= needs a file name; a bare %s writes a log into the temporary folder.";
inline constexpr std::string_view kRestOfLineSwallowedSwitch =
    "%s= must come last on the line: it took the rest of it, \"%s\", as the folder, and with "
    "it the switch %s.";
inline constexpr std::string_view kFolderGivenTwice =
    "The game folder is given twice (/DIR= or /D=).";
inline constexpr std::string_view kPayloadGivenTwice = "The switch /RES is given twice.";
inline constexpr std::string_view kBadPayloadValue = "Bad value for /RES: %s (1080 or 4K)";
inline constexpr std::string_view kLogGivenTwice = "The switch /LOG is given twice.";
inline constexpr std::string_view kSwitchNotSupported = "The switch %s is not supported: %s.";
inline constexpr std::string_view kPayloadWithRestore =
    "The switch /RES has no meaning with /RESTORE.";
inline constexpr std::string_view kUnexpectedArgument =
    "Unexpected argument: %s (a value with blanks needs double quotes, as in /DIR=\"%s\")";
inline constexpr std::string_view kFolderNotFullPath =
    "The game folder \"%s\" (%s=) is not a full path such as \"%s\".";
inline constexpr std::string_view kFolderLostItsBackslashes =
    " It has no backslash after the drive: a shell or a script that splits its arguments like "
    "a shell (Lutris's args, for one) takes out backslashes outside quotes. Put the value in "
    "double quotes, %s=\"%s\", or write / for \\.";
// The usage (/?): its head, the heading of the ignored switches, and its foot; the table
// of switches between them is made from the switches themselves.
inline constexpr std::string_view kUsageHead =
    "Instalace 1080 / 4K: the command line\r\n"
    "\r\n"
    "  Instalace-1080-4K.exe /VERYSILENT [/DIR=\"folder\"] [/RES=1080|4K] [/LOG[=file]]\r\n"
    "  Instalace-1080-4K.exe /RESTORE /VERYSILENT [/DIR=\"folder\"] [/LOG[=file]]\r\n"
    "  Instalace-1080-4K.exe [/DIR=\"folder\"] [/RES=1080|4K] [/LOG[=file]] [folder]\r\n"
    "      without /SILENT, /VERYSILENT or /RESTORE: the window, with these preset\r\n"
    "\r\n";
inline constexpr std::string_view kUsageNotSupported = "not supported: ";
inline constexpr std::string_view kUsageIgnoredHeading =
    "\r\nAccepted and ignored (Inno Setup and NSIS switches that mean nothing here):\r\n";
inline constexpr std::string_view kUsageFoot =
    "\r\n"
    "Switches are case-insensitive. Double quotes group blanks; a backslash is an\r\n"
    "ordinary character, so /DIR=\"C:\\Games\\NHL 09\\\" is the folder C:\\Games\\NHL 09\\.\r\n"
    "Exit codes: 0 done, 1 command-line error, 3 nothing to restore (no backup in\r\n"
    "the game folder), 4 installation or restore failed.\r\n";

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

// The note for people inside the backup folder (Czech, then English).
inline constexpr std::string_view kBackupNote =
    "Tato složka je záloha, kterou si instalátor Instalace 1080 / 4K udělal před instalací:\r\n"
    "původní soubory hry, které instalace přepsala nebo smazala, a původní hodnoty\r\n"
    "registru, které mění \"NHL 09.reg\". Soubor zaloha.txt popisuje, co bylo zachováno\r\n"
    "a co instalace přidala.\r\n"
    "\r\n"
    "Obnovení původního stavu: v seznamu nainstalovaných programů Windows odinstalujte\r\n"
    "položku Instalace 1080 / 4K této hry, nebo v příkazové řádce (cesta je složka hry):\r\n"
    "    Instalace-1080-4K.exe /RESTORE /VERYSILENT /DIR=\"C:\\cesta\\ke hře\"\r\n"
    "Vrátí zachované soubory a hodnoty registru, smaže soubory přidané instalací\r\n"
    "a tuto složku.\r\n"
    "\r\n"
    "Změny, které provedl dávkový soubor BHimport26.bat v archivech hry (ve složce\r\n"
    "preload a jinde), jsou věcí toho skriptu: záloha je nezná a obnovení je nevrátí.\r\n"
    "\r\n"
    "------------------------------------------------------------------------------\r\n"
    "\r\n"
    "This folder is the backup that the Instalace 1080 / 4K installer made before an\r\n"
    "installation: the game's original files that the installation replaced or\r\n"
    "deleted, and the original registry values that \"NHL 09.reg\" changes.\r\n"
    "zaloha.txt lists what was kept and what the installation added.\r\n"
    "\r\n"
    "To restore the original state, uninstall this game's Instalace 1080 / 4K entry in\r\n"
    "Windows' list of installed programs, or from a command prompt (the path is the\r\n"
    "game folder):\r\n"
    "    Instalace-1080-4K.exe /RESTORE /VERYSILENT /DIR=\"C:\\path\\to\\game\"\r\n"
    "It puts the kept files and registry values back, deletes the files the\r\n"
    "installation added, and removes this folder.\r\n"
    "\r\n"
    "What the batch script BHimport26.bat changed in the game's archives (in the\r\n"
    "preload folder and elsewhere) is that script's own doing: the backup does not know\r\n"
    "it and restoring does not undo it.\r\n";
inline constexpr std::string_view kRegistryNamesDamaged =
    "The list of the payloads' registry names is damaged.";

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
  FormatArg(int64_t number) : text_(base::DecimalText(number)) {}
  FormatArg(int number) : text_(base::DecimalText(number)) {}
  FormatArg(uint64_t number) : text_(base::DecimalText(number)) {}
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
