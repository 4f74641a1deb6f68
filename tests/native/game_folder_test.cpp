// The game-folder lookup against registry tables: every kind of default value, the two
// failures, and the key closed on every way out.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "install/game_folder.h"
#include "platform/os_services_posix.h"
#include "base/text.h"
#include "support/table_cases.h"
#include "support/install_recording_services.h"

namespace {

using table_cases::PrintTo;

using install::LookUpGameFolder;
using platform::RegistryRoot;

// The one path the lookup is expected to open; the KeyAbsent case fills a sibling under the same
// parent instead.
constexpr char kKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\nhl2009.exe";
// Stands for the text already in the field. It holds no executable name, so the lookup must give
// it back unchanged when the key is absent.
constexpr char kLayoutText[] = "D:\\Origin\\NHL 09";

// The bytes RegQueryValueExW gives for UTF-8 `text`, in UTF-16LE, without a terminator.
std::vector<uint8_t> Utf16Bytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  // A character beyond the basic plane comes as two surrogates, each giving its own byte pair:
  // U+1F3D2 is D83C DFD2 and becomes 3C D8 D2 DF.
  for (char16_t c : base::Utf8ToUtf16(text)) {
    // Low byte first whatever the host's byte order, so "á" (U+00E1) gives E1 00.
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// As the registry stores a string: with one terminating NUL character.
std::vector<uint8_t> Sz(const std::string& text) {
  std::vector<uint8_t> bytes = Utf16Bytes(text);
  // Two zero bytes make one UTF-16 NUL. Sz("") is therefore two bytes long, which keeps
  // OnlyTerminator distinct from EmptyData.
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Appends raw bytes rather than characters, so a tail of one byte can make the size odd. Both
// arguments are copies and the caller's data stays as it was.
std::vector<uint8_t> Plus(std::vector<uint8_t> bytes, std::vector<uint8_t> tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

enum class KeyState { kAbsent, kNoDefaultValue, kDefaultValue };

// A case names only what differs from a readable REG_SZ default value. Designated initializers
// must follow the order of these fields, so reordering them breaks the table.
struct LookupCase {
  const char* name;
  KeyState key = KeyState::kDefaultValue;
  uint32_t type = platform::kRegSz;
  std::vector<uint8_t> data;
  long read_error = platform::kErrorSuccess;  // injected into the data read
  std::string expected_text;                  // when no error is expected
  // When set, it decides the case and expected_text is not looked at.
  std::optional<std::string> expected_error;
};

// These strings are built at run time and used by kCases, so they must stay above it: within one
// file, initialization follows the order of definition.
const std::string kNotText = "Invalid registry data type: \"\"";
const std::string kUnreadable = "Failed to get data for value \"\"";
const std::string kGames = "C:\\Games\\NHL 09";

// The cases pin down a single pass that removes each "\nhl2009.exe", backslash included and letter
// case exact, wherever it stands. "C:\nhl2009.exe\nhl2009.exe" becomes "C:", while a name formed
// by a removal stays. At most one final NUL is dropped: in OddSizeAfterTerminator the odd byte
// counts as that last character, so the real terminator before it remains in the text.
const LookupCase kCases[] = {
    {.name = "KeyAbsent", .key = KeyState::kAbsent, .expected_text = kLayoutText},
    {.name = "PathToExecutable", .data = Sz(kGames + "\\nhl2009.exe"), .expected_text = kGames},
    {.name = "OtherLetterCase",
     .data = Sz(kGames + "\\NHL2009.EXE"),
     .expected_text = kGames + "\\NHL2009.EXE"},
    {.name = "Quoted",
     .data = Sz("\"" + kGames + "\\nhl2009.exe\""),
     .expected_text = "\"" + kGames + "\""},
    {.name = "FolderOnly", .data = Sz(kGames), .expected_text = kGames},
    {.name = "TrailingBlank", .data = Sz(kGames + "\\nhl2009.exe "), .expected_text = kGames + " "},
    {.name = "InTheMiddle",
     .data = Sz(kGames + "\\nhl2009.exe.bak"),
     .expected_text = kGames + ".bak"},
    {.name = "Twice", .data = Sz("C:\\nhl2009.exe\\nhl2009.exe"), .expected_text = "C:"},
    // A deletion that joins two halves of the name leaves that text alone.
    {.name = "JoinedByDeletion",
     .data = Sz("C:\\nhl\\nhl2009.exe2009.exe"),
     .expected_text = "C:\\nhl2009.exe"},
    {.name = "CzechLetters",
     .data = Sz("D:\\Hry\\Hokejová liga\\nhl2009.exe"),
     .expected_text = "D:\\Hry\\Hokejová liga"},
    {.name = "BeyondBasicPlane",
     .data = Sz("C:\\Hry\\\xF0\x9F\x8F\x92\\nhl2009.exe"),
     .expected_text = "C:\\Hry\\\xF0\x9F\x8F\x92"},
    {.name = "ExpandSzTakenLiterally",
     .type = platform::kRegExpandSz,
     .data = Sz("%ProgramFiles%\\NHL 09\\nhl2009.exe"),
     .expected_text = "%ProgramFiles%\\NHL 09"},
    {.name = "NoDefaultValue", .key = KeyState::kNoDefaultValue, .expected_text = ""},
    {.name = "OnlyTerminator", .data = Sz(""), .expected_text = ""},
    {.name = "EmptyData", .data = {}, .expected_text = ""},
    // Size 0 is empty text before the type is looked at.
    {.name = "EmptyDword", .type = platform::kRegDword, .data = {}, .expected_text = ""},
    {.name = "NoTerminator", .data = Utf16Bytes(kGames + "\\nhl2009.exe"), .expected_text = kGames},
    {.name = "TwoTerminators",
     .data = Plus(Sz(kGames + "\\nhl2009.exe"), {0, 0}),
     .expected_text = kGames + std::string(1, '\0')},
    // An odd size: the last, half-filled character is a NUL and is dropped.
    {.name = "OddSizeHalfTerminator",
     .data = Plus(Utf16Bytes(kGames + "\\nhl2009.exe"), {0}),
     .expected_text = kGames},
    {.name = "OddSizeAfterTerminator",
     .data = Plus(Sz(kGames + "\\nhl2009.exe"), {0}),
     .expected_text = kGames + std::string(1, '\0')},
    {.name = "Dword",
     .type = platform::kRegDword,
     .data = {0x34, 0x12, 0, 0},
     .expected_error = kNotText},
    {.name = "MultiSz",
     .type = platform::kRegMultiSz,
     .data = Plus(Sz(kGames), {0, 0}),
     .expected_error = kNotText},
    {.name = "Binary", .type = platform::kRegBinary, .data = {1}, .expected_error = kNotText},
    {.name = "None", .type = platform::kRegNone, .data = Sz(kGames), .expected_error = kNotText},
    {.name = "UnknownType", .type = 12, .data = Sz(kGames), .expected_error = kNotText},
    {.name = "ReadFails",
     .data = Sz(kGames + "\\nhl2009.exe"),
     .read_error = platform::kErrorMoreData,
     .expected_error = kUnreadable},
};

class GameFolderLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(GameFolderLookup, FieldTextAfterLookup) {
  const LookupCase& c = GetParam();
  // Built anew for each case, so the values set below belong to this case alone.
  platform::PosixOsServices posix;
  switch (c.key) {
    case KeyState::kAbsent:
      // A neighbouring registration must not be taken for the game's.
      posix.SetRegistryValue(RegistryRoot::kLocalMachine,
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\other.exe",
                             "", platform::kRegSz, Sz("C:\\Other\\nhl2009.exe"));
      break;
    case KeyState::kNoDefaultValue:
      // Writing a named value makes the key exist without a default one. Its text differs from the
      // expected empty result, so reading the wrong value would show.
      posix.SetRegistryValue(RegistryRoot::kLocalMachine, kKeyPath, "Path", platform::kRegSz,
                             Sz(kGames));
      break;
    case KeyState::kDefaultValue:
      posix.SetRegistryValue(RegistryRoot::kLocalMachine, kKeyPath, "", c.type, c.data);
      break;
  }
  // The registry was filled through posix directly, so the opens recorded here are the lookup's
  // own. The wrapper is declared after posix and is destroyed before it.
  install_test::RecordingServices os(posix);
  // Outside ReadFails this is kErrorSuccess.
  os.read_value_error = c.read_error;

  if (c.expected_error) {
    try {
      LookUpGameFolder(os, kLayoutText);
      // Not fatal, so the checks on the key below still run.
      ADD_FAILURE() << "no error raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), *c.expected_error);
    }
  } else {
    EXPECT_EQ(LookUpGameFolder(os, kLayoutText), c.expected_text);
  }

  // An assertion, because indexing an empty vector below would be undefined. The attempt counts
  // even when the key is absent.
  ASSERT_EQ(os.registry_opens.size(), 1u);
  EXPECT_EQ(os.registry_opens[0].root, RegistryRoot::kLocalMachine);
  EXPECT_EQ(os.registry_opens[0].path, kKeyPath);
  EXPECT_EQ(os.registry_opens[0].access, platform::kKeyRead);
  // Reached after a result and after a caught error alike, so it also covers closing while an
  // exception unwinds.
  EXPECT_EQ(os.open_keys, 0) << "the key is still open";
}

INSTANTIATE_TEST_SUITE_P(Registry, GameFolderLookup, testing::ValuesIn(kCases),
                         table_cases::CaseName());

// With no registration the text the field already holds is cleaned the same way.
TEST(GameFolderLookupWithoutKey, TakesTheNameOutOfTheCurrentText) {
  platform::PosixOsServices os;
  // Both occurrences go, the one in the middle and the one at the end, leaving "E:\Hra".
  EXPECT_EQ(LookUpGameFolder(os, "E:\\nhl2009.exe\\Hra\\nhl2009.exe"), "E:\\Hra");
  // Empty text is a valid input and comes back empty, without an error.
  EXPECT_EQ(LookUpGameFolder(os, ""), "");
}

}  // namespace
