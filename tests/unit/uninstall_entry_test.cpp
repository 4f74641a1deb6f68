// The uninstall entry: its key for a game folder, its values, and its commands as a client
// of Programs and Features hands them to the restorer. Natively against the POSIX services'
// registry; under Wine against the real registry.
#include "install/uninstall_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/byte_order.h"
#include "base/errors.h"
#include "base/product.h"
#include "base/text.h"
#include "tests/support/table_cases.h"
#include "tests/support/zip_test_support.h"

namespace {

using table_cases::PrintTo;

using install::uninstall::EntryKeyFor;
using platform::RegistryRoot;

constexpr char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// --- The key ------------------------------------------------------------------------------

// The ids are pinned: an id that changed between versions would leave the entries of
// earlier installations behind. The hashes were computed apart from this code (FNV-1a over
// the UTF-8 bytes of the normal form).
struct KeyCase {
  const char* name;
  const char* folder;
  const char* id;
};

constexpr KeyCase kKeys[] = {
    {"plain", "C:\\Hry\\NHL 09\\", "Instalace-1080-4K_d7b77582"},
    {"case_and_forward_slashes", "c:/HRY/nhl 09/", "Instalace-1080-4K_d7b77582"},
    {"no_trailing_separator", "C:\\Hry\\NHL 09", "Instalace-1080-4K_d7b77582"},
    {"doubled_separators", "C:\\\\Hry\\\\\\NHL 09\\\\", "Instalace-1080-4K_d7b77582"},
    {"drive_root", "C:\\", "Instalace-1080-4K_1cf80bec"},
    {"drive_root_lower_slash", "c:/", "Instalace-1080-4K_1cf80bec"},
    {"share", "\\\\server\\share\\NHL 09\\", "Instalace-1080-4K_ef2c6dea"},
    {"share_other_spelling", "//SERVER/Share/nhl 09", "Instalace-1080-4K_ef2c6dea"},
    {"czech_letters", "C:\\Hry\\Hokejová liga Čáslav\\", "Instalace-1080-4K_9b022a6b"},
    {"czech_letters_upper", "C:\\HRY\\HOKEJOVÁ LIGA ČÁSLAV\\", "Instalace-1080-4K_9b022a6b"},
};

class UninstallKey : public testing::TestWithParam<KeyCase> {};

TEST_P(UninstallKey, IsTheProductAndAHashOfTheNormalFolder) {
  EXPECT_EQ(EntryKeyFor(GetParam().folder), std::string(kUninstall) + GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Table, UninstallKey, testing::ValuesIn(kKeys), table_cases::CaseName());

TEST(UninstallKey, FoldsTheLetterCaseOfEuropeanScripts) {
  // The texts of a pair differ in letter case alone. Two keys are compared here, not a key with a
  // pinned id, so only the folding is under test.
  const char* const same[][2] = {
      {"D:\\ŘEŽŮ ĎŤŇĚ\\", "D:\\řežů ďťňě\\"},  // Czech: Latin Extended-A
      {"D:\\ÀÉÎÕÜÝÞ\\", "D:\\àéîõüýþ\\"},      // Latin-1
      {"D:\\ŁÓDŹ ŚĆĘ\\", "D:\\łódź śćę\\"},    // Polish
      {"D:\\ИГРЫ ЁЖ\\", "D:\\игры ёж\\"},      // Cyrillic
      {"D:\\ΠΑΙΧΝΙΔΙΑ\\", "D:\\παιχνιδια\\"},  // Greek
  };
  for (const auto& pair : same) EXPECT_EQ(EntryKeyFor(pair[0]), EntryKeyFor(pair[1])) << pair[0];
}

TEST(UninstallKey, TellsOtherFoldersApart) {
  const char* const folders[] = {"C:\\Hry\\NHL 09\\",
                                 "D:\\Hry\\NHL 09\\",
                                 "C:\\Hry\\NHL 10\\",
                                 "C:\\Hra\\NHL 09\\",
                                 "C:\\Hrá\\NHL 09\\",
                                 "C:\\",
                                 "D:\\",
                                 "\\\\server\\share\\",
                                 "\\server\\share\\",
                                 "C:\\Hry\\",
                                 "C:\\Hry\\NHL 09\\Hry\\"};
  for (const char* a : folders) {
    for (const char* b : folders) {
      if (a != b) EXPECT_NE(EntryKeyFor(a), EntryKeyFor(b)) << a << " / " << b;
    }
  }
}

// --- The values ---------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> ReadValue(platform::OsServices& os, const std::string& key,
                                              const std::string& name, uint32_t& type) {
  platform::OpenKeyResult opened =
      os.OpenRegistryKey(RegistryRoot::kCurrentUser, key, platform::kKeyRead);
  uint32_t size = 0;
  // An absent key and an absent value both give nullopt, so callers can compare the result with
  // the expected value in one step.
  if (!opened.key || opened.key->QueryValue(name, type, size) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  // The query has told the size; the read fills a buffer of that size and reports its own count,
  // to which the vector is then cut.
  std::vector<uint8_t> data(size);
  if (opened.key->ReadValue(name, data.data(), size) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  data.resize(size);
  return data;
}

// A REG_SZ value as text, with the check that its data ends in exactly one NUL.
std::optional<std::string> ReadText(platform::OsServices& os, const std::string& key,
                                    const std::string& name) {
  uint32_t type = 0;
  const auto data = ReadValue(os, key, name, type);
  if (!data) return std::nullopt;
  // A gtest ASSERT returns without a value and cannot stand in a function that has a result, so
  // the checks here are EXPECTs and the code after them must cope with bad data.
  EXPECT_EQ(type, platform::kRegSz) << name;
  std::u16string text;
  // The bound i + 1 keeps the loop inside the data when the size is odd; the check below then
  // reports that size. The bytes 41 00 00 00 become "A" and a NUL, and the NUL is taken off before
  // the search for others.
  for (size_t i = 0; i + 1 < data->size(); i += 2) {
    text += static_cast<char16_t>(base::GetLittleEndian16(data->data() + i));
  }
  EXPECT_TRUE(data->size() % 2 == 0 && !text.empty() && text.back() == u'\0') << name;
  if (!text.empty()) text.pop_back();
  EXPECT_EQ(text.find(u'\0'), std::u16string::npos) << name;
  return base::Utf16ToUtf8(text);
}

std::optional<uint32_t> ReadDword(platform::OsServices& os, const std::string& key,
                                  const std::string& name) {
  uint32_t type = 0;
  const auto data = ReadValue(os, key, name, type);
  if (!data) return std::nullopt;
  EXPECT_EQ(type, platform::kRegDword) << name;
  EXPECT_EQ(data->size(), 4u) << name;
  // A wrong size has been reported by now; returning nullopt keeps the read from running past the
  // data.
  return data->size() == 4 ? std::optional(base::GetLittleEndian32(data->data())) : std::nullopt;
}

// A game folder of the test's own (its key is unique to this run, which matters against
// the real registry), with a name as players have them.
class UninstallEntry : public testing::Test {
 protected:
  // Runs after a failed test as well. The result is ignored, since some tests have already removed
  // the key.
  void TearDown() override {
    os().DeleteRegistryKeyTree(RegistryRoot::kCurrentUser, EntryKeyFor(target_));
  }
  platform::OsServices& os() { return scratch_.os(); }

  // Declared first because the members below are built from it in order of declaration: folder_
  // from scratch_, then target_ and restorer_ from folder_.
  zip_test::ScratchFolder scratch_;
  const std::string folder_ = scratch_.Path("Hry\\Hokejová liga");
  // Register is given the folder with its trailing backslash; the values it writes are expected to
  // hold folder_, without one.
  const std::string target_ = folder_ + "\\";
  const std::string restorer_ =
      folder_ + "\\Instalace-1080-4K-zaloha\\Instalace-1080-4K-obnova.exe";
};

TEST_F(UninstallEntry, HoldsWhatTheListAndThePackageClientsRead) {
  // 36,000,001 bytes are 35,156.25 KiB, which must be recorded as 35,157.
  install::uninstall::Register(os(), target_, restorer_, 36'000'001);
  const std::string key = EntryKeyFor(target_);
  // The folder's name holds a space, so an unquoted path would be split in two by whoever runs the
  // command.
  const std::string quoted_restorer = "\"" + restorer_ + "\"";
  const struct {
    const char* name;
    std::string text;
  } texts[] = {
      {"DisplayName", std::string(product::kName) + " (" + folder_ + ")"},
      {"DisplayVersion", product::kVersion},
      {"Publisher", product::kPublisher},
      {"InstallLocation", folder_},
      {"DisplayIcon", restorer_},
      {"UninstallString", quoted_restorer + " /RESTORE /DIR=\"" + folder_ + "\""},
      {"QuietUninstallString", quoted_restorer + " /RESTORE /VERYSILENT /DIR=\"" + folder_ + "\""},
  };
  for (const auto& value : texts) {
    EXPECT_EQ(ReadText(os(), key, value.name), value.text) << value.name;
  }
  const struct {
    const char* name;
    uint32_t number;
  } numbers[] = {{"EstimatedSize", 35'157}, {"NoModify", 1}, {"NoRepair", 1}};
  for (const auto& value : numbers) {
    EXPECT_EQ(ReadDword(os(), key, value.name), value.number) << value.name;
  }
  EXPECT_EQ(std::string(product::kName), "Instalace 1080 / 4K");  // what the texts above hold
}

TEST_F(UninstallEntry, EstimatedSizeIsInKibRoundedUpAndCapped) {
  // The last row is 5 TiB, or 5,368,709,120 KiB, more than the 4,294,967,295 a DWORD can hold;
  // without the cap the size would wrap round to 1 TiB.
  const struct {
    uint64_t bytes;
    uint32_t kib;
  } sizes[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {uint64_t{5} << 40, 0xFFFFFFFF}};
  for (const auto& size : sizes) {
    install::uninstall::Register(os(), target_, restorer_, size.bytes);
    EXPECT_EQ(ReadDword(os(), EntryKeyFor(target_), "EstimatedSize"), size.kib) << size.bytes;
  }
}

TEST_F(UninstallEntry, ASecondRegistrationRewritesTheOneEntryAndUnregisterRemovesIt) {
  // The sizes tell the two registrations apart: 2048 KiB read under the first spelling's key shows
  // that the second one wrote to the same entry.
  install::uninstall::Register(os(), target_, restorer_, 1 << 20);
  // The same folder as another installation spells it.
  std::string other_spelling = target_;
  for (char& c : other_spelling) c = c == '\\' ? '/' : c;
  install::uninstall::Register(os(), other_spelling, restorer_, 2 << 20);
  EXPECT_EQ(ReadDword(os(), EntryKeyFor(target_), "EstimatedSize"), 2048u);

  install::uninstall::Unregister(os(), target_);
  EXPECT_FALSE(
      os().OpenRegistryKey(RegistryRoot::kCurrentUser, EntryKeyFor(target_), platform::kKeyRead)
          .key);
  EXPECT_NO_THROW(install::uninstall::Unregister(os(), target_));  // absent: fine
  // The key that holds the entries stays.
  EXPECT_TRUE(os().OpenRegistryKey(RegistryRoot::kCurrentUser,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                   platform::kKeyRead)
                  .key);
}

// The commands, split as the program that receives them splits its command line: the
// restorer restores exactly the game folder, also a drive root, whose backslash must not
// escape the closing quote.
TEST(UninstallCommand, GivesTheRestorerItsGameFolderBack) {
  const char* const folders[] = {"C:\\Hry\\NHL 09\\", "C:\\", "D:\\Hry\\Hokejová liga\\",
                                 "\\\\server\\share\\NHL 09\\", "E:\\a b\\c d e\\"};
  for (const char* folder : folders) {
    for (const bool quiet : {false, true}) {
      const std::string command = install::uninstall::UninstallCommand(
          "C:\\Hra\\Instalace-1080-4K-zaloha\\Instalace-1080-4K-obnova.exe", folder, quiet);
      // The command's text is split into arguments and then parsed, so the quoting on one side and
      // the parsing on the other cannot drift apart unnoticed.
      const command_line::ParseResult parsed =
          command_line::Parse(command_line::ArgumentsOf(command));
      EXPECT_EQ(parsed.error, "") << command;
      EXPECT_EQ(parsed.options.action, command_line::Action::kRestore) << command;
      EXPECT_EQ(parsed.options.very_silent, quiet) << command;
      // The folder comes back without its trailing separator, except for a root: C: without the
      // backslash would mean the current folder of that drive.
      EXPECT_EQ(parsed.options.folder, install::uninstall::DisplayFolder(folder)) << command;
    }
  }
  EXPECT_EQ(install::uninstall::DisplayFolder("C:\\"), "C:\\");
  EXPECT_EQ(install::uninstall::DisplayFolder("C:\\Hry\\NHL 09\\"), "C:\\Hry\\NHL 09");
  // By the usual Windows argument rules a backslash before a quote escapes it. The root's
  // backslash is therefore doubled before the closing quote, which reads back as one backslash and
  // the end of the argument.
  EXPECT_EQ(install::uninstall::UninstallCommand("C:\\r.exe", "C:\\", true),
            "\"C:\\r.exe\" /RESTORE /VERYSILENT /DIR=\"C:\\\\\"");
}

// --- Failures -----------------------------------------------------------------------------

// Registry writes fail with access denied from the value `fail_at` on; deleting a key fails
// when `deny_delete` is set.
class DenyingServices : public zip_test::ForwardingServices {
 public:
  using ForwardingServices::ForwardingServices;
  // Looked up at each write, so a test can change it between registrations and keep the same
  // services.
  std::string fail_at;
  bool deny_delete = false;

  platform::OpenKeyResult CreateRegistryKey(RegistryRoot root, const std::string& path) override {
    platform::OpenKeyResult result = inner_.CreateRegistryKey(root, path);
    // Only keys from CreateRegistryKey are wrapped, and a failed creation is passed on as it is.
    // The wrapper holds a reference to these services, so they must outlive it.
    if (result.key) result.key = std::make_unique<Key>(*this, std::move(result.key));
    return result;
  }
  long DeleteRegistryKeyTree(RegistryRoot root, const std::string& path) override {
    // A denied deletion does not reach the inner registry, so the entry really stays.
    return deny_delete ? platform::kErrorAccessDenied : inner_.DeleteRegistryKeyTree(root, path);
  }

 private:
  class Key : public platform::RegistryKey {
   public:
    Key(DenyingServices& owner, std::unique_ptr<platform::RegistryKey> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    long QueryValue(const std::string& name, uint32_t& type, uint32_t& size) override {
      return inner_->QueryValue(name, type, size);
    }
    long ReadValue(const std::string& name, void* buffer, uint32_t& size) override {
      return inner_->ReadValue(name, buffer, size);
    }
    long SetValue(const std::string& name, uint32_t type, std::span<const uint8_t> data) override {
      // Values written before the named one do reach the inner registry, so a half-written entry
      // exists at the moment of failure. From then on writes through this key fail, whatever their
      // name; a key created later starts afresh.
      if (name == owner_.fail_at) failing_ = true;
      return failing_ ? platform::kErrorAccessDenied : inner_->SetValue(name, type, data);
    }
    long DeleteValue(const std::string& name) override { return inner_->DeleteValue(name); }

   private:
    DenyingServices& owner_;
    std::unique_ptr<platform::RegistryKey> inner_;
    bool failing_ = false;
  };
};

TEST_F(UninstallEntry, AnEntryThatCannotBeWrittenIsRemovedAndNamed) {
  DenyingServices denying(os());
  const std::string expected = "The uninstall entry HKEY_CURRENT_USER\\" + EntryKeyFor(target_) +
                               " cannot be written (error 5).";
  // The failure is set at three different values, and each must give the same message and leave no
  // key behind. A round relies on the one before: an entry still present would turn the next
  // registration into a rewrite, which keeps the entry.
  for (const char* fail_at : {"EstimatedSize", "UninstallString", "DisplayName"}) {
    denying.fail_at = fail_at;
    try {
      install::uninstall::Register(denying, target_, restorer_, 1);
      ADD_FAILURE() << "no failure at " << fail_at;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), expected) << fail_at;
    }
    // A new entry goes again, so that no half entry stays in the list.
    EXPECT_FALSE(
        os().OpenRegistryKey(RegistryRoot::kCurrentUser, EntryKeyFor(target_), platform::kKeyRead)
            .key)
        << fail_at;
  }
}

TEST_F(UninstallEntry, AFailedRewriteKeepsTheEntryThatWasThere) {
  // This registration goes through os() and succeeds, so the failing one meets an existing key.
  // Removal on failure is for a new entry alone; here it would take away one that was complete.
  install::uninstall::Register(os(), target_, restorer_, 1);
  DenyingServices denying(os());
  denying.fail_at = "UninstallString";
  EXPECT_THROW(install::uninstall::Register(denying, target_, restorer_, 2), Exception);
  EXPECT_EQ(ReadText(os(), EntryKeyFor(target_), "DisplayName"),
            std::string(product::kName) + " (" + folder_ + ")");
}

TEST_F(UninstallEntry, AnEntryThatCannotBeRemovedIsNamed) {
  install::uninstall::Register(os(), target_, restorer_, 1);
  DenyingServices denying(os());
  // Error 5 in the message is access denied, the code these services return. TearDown can still
  // remove the entry, as it goes through os() directly.
  denying.deny_delete = true;
  try {
    install::uninstall::Unregister(denying, target_);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The uninstall entry HKEY_CURRENT_USER\\" + EntryKeyFor(target_) +
                               " cannot be removed (error 5).");
  }
}

}  // namespace
