// The game-folder lookup against Wine's real HKEY_LOCAL_MACHINE.
#include "win32/install_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "install/game_folder.h"
#include "platform/os_services.h"
#include "platform/win32_handles.h"

namespace install_test {
namespace {

using install::LookUpGameFolder;

constexpr wchar_t kAppPathsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\nhl2009.exe";
constexpr char kLayoutText[] = "D:\\Origin\\NHL 09";

// The registration of nhl2009.exe as the test found it; put back when the test ends, so a
// registration that was there before survives and one made here goes away.
class AppPathsRegistration {
 public:
  AppPathsRegistration() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return;
    }
    existed_ = true;
    DWORD size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      default_value_.emplace(size, 0);
      RegQueryValueExW(key, nullptr, nullptr, &type_, default_value_->data(), &size);
    }
    RegCloseKey(key);
  }
  ~AppPathsRegistration() {
    Remove();
    if (!existed_) return;
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return;
    }
    if (default_value_) {
      RegSetValueExW(key, nullptr, 0, type_, default_value_->data(),
                     static_cast<DWORD>(default_value_->size()));
    }
    RegCloseKey(key);
  }
  AppPathsRegistration(const AppPathsRegistration&) = delete;
  AppPathsRegistration& operator=(const AppPathsRegistration&) = delete;

  static void Remove() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAppPathsKey); }

  // Registers a default value of `type` holding `data`.
  static bool Set(DWORD type, const void* data, DWORD size) {
    Remove();
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const bool ok = RegSetValueExW(key, nullptr, 0, type, static_cast<const BYTE*>(data), size) ==
                    ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }
  static bool SetText(DWORD type, const std::wstring& text) {
    return Set(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

 private:
  bool existed_ = false;
  DWORD type_ = REG_NONE;
  std::optional<std::vector<BYTE>> default_value_;
};

// One test, so that no other test of this program sees the key half-changed.
TEST(GameFolderLookupUnderWine, ReadsTheAppPathsRegistration) {
  AppPathsRegistration saved;
  platform::OsServices& os = platform::SystemServices();

  AppPathsRegistration::Remove();
  EXPECT_EQ(LookUpGameFolder(os, kLayoutText), kLayoutText) << "key absent";

  ASSERT_TRUE(AppPathsRegistration::SetText(
      REG_SZ, L"C:\\Hry\\Hokejov\u00e1 liga \u010c\u00e1slav\\nhl2009.exe"));
  EXPECT_EQ(LookUpGameFolder(os, kLayoutText), "C:\\Hry\\Hokejov\u00e1 liga \u010c\u00e1slav");

  // A lone surrogate in the stored path (Windows allows it in names) survives the lookup:
  // the folder text names the same folder when it goes back to Windows.
  std::wstring lone = L"C:\\Hry\\Liga ";
  lone += wchar_t(0xD83C);
  ASSERT_TRUE(AppPathsRegistration::SetText(REG_SZ, lone + L"\\nhl2009.exe"));
  const std::string found = LookUpGameFolder(os, kLayoutText);
  EXPECT_EQ(platform::Utf8ToWide(found), lone);
  EXPECT_EQ(found, "C:\\Hry\\Liga \xED\xA0\xBC");

  ASSERT_TRUE(AppPathsRegistration::SetText(REG_EXPAND_SZ, L"%ProgramFiles%\\NHL 09\\nhl2009.exe"));
  EXPECT_EQ(LookUpGameFolder(os, kLayoutText), "%ProgramFiles%\\NHL 09");

  const DWORD number = 4660;
  ASSERT_TRUE(AppPathsRegistration::Set(REG_DWORD, &number, sizeof number));
  try {
    LookUpGameFolder(os, kLayoutText);
    ADD_FAILURE() << "a REG_DWORD value was taken for a path";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid registry data type: \"\"");
  }
}

}  // namespace
}  // namespace install_test
