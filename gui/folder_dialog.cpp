// TSelectDirectoryDialog::Execute on the common item dialog in folder-picking mode, in the
// usual order: create, set options, title and presets, show, read the result's path.
#include <windows.h>

#include <shobjidl.h>

#include "gui/controls.h"
#include "gui/form.h"
#include "platform/system_library.h"
#include "platform/win32_handles.h"

namespace gui {

namespace {

// The dialog's class, defined here rather than taken from the uuid library, whose one
// object file brings every interface and class identifier of Windows (about 40 KB) along.
// The interfaces' identifiers come from __uuidof.
constexpr CLSID kFileOpenDialog = {
    0xdc1c5a9c, 0xe88a, 0x4dde, {0xa5, 0xa1, 0x60, 0xf8, 0x2a, 0x20, 0xae, 0xf7}};

// Sets the process's current folder for the scope's lifetime and puts the old one back.
class CurrentFolderScope {
 public:
  explicit CurrentFolderScope(const std::optional<std::string>& folder) {
    if (!folder) return;
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    saved_.resize(length);
    saved_.resize(::GetCurrentDirectoryW(length, saved_.data()));
    changed_ = ::SetCurrentDirectoryW(platform::Utf8ToWide(*folder).c_str()) != FALSE;
  }
  ~CurrentFolderScope() {
    if (changed_) ::SetCurrentDirectoryW(saved_.c_str());
  }
  CurrentFolderScope(const CurrentFolderScope&) = delete;
  CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

 private:
  std::wstring saved_;
  bool changed_ = false;
};

// The chosen item's file-system path; empty when it has none.
std::string ResultPath(IFileOpenDialog& dialog) {
  platform::ComPtr<IShellItem> item;
  if (FAILED(dialog.GetResult(item.put()))) return {};
  platform::UniqueCoTaskMemString path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path) return {};
  return platform::WideToUtf8(path.get());
}

}  // namespace

bool TSelectDirectoryDialog::Execute() {
  // COM and the shell are loaded when the dialog is first asked for, not with the program.
  static const auto create_instance =
      platform::SystemFunction<decltype(&::CoCreateInstance)>(L"ole32.dll", "CoCreateInstance");
  static const auto create_item =
      platform::SystemFunction<decltype(&::SHCreateItemFromParsingName)>(
          L"shell32.dll", "SHCreateItemFromParsingName");
  platform::ComApartment apartment;
  platform::ComPtr<IFileOpenDialog> dialog;
  if (!create_instance || FAILED(create_instance(kFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                 __uuidof(IFileOpenDialog), dialog.put_void()))) {
    return false;
  }
  // The option set is replaced, so none of the dialog's own defaults stays.
  if (FAILED(dialog->SetOptions(FOS_PICKFOLDERS))) return false;
  dialog->SetTitle(platform::Utf8ToWide(title_).c_str());
  if (const auto name = memory_.PresetName())
    dialog->SetFileName(platform::Utf8ToWide(*name).c_str());
  const std::optional<std::string> start = memory_.StartFolder();
  if (start) {
    platform::ComPtr<IShellItem> folder;
    if (create_item && SUCCEEDED(create_item(platform::Utf8ToWide(*start).c_str(), nullptr,
                                             __uuidof(IShellItem), folder.put_void()))) {
      dialog->SetFolder(folder.get());
    }
  }

  HWND owner = form_.Handle();
  HWND focus = ::GetFocus();
  bool confirmed = false;
  std::string result;
  {
    CurrentFolderScope current_folder(start);
    confirmed = SUCCEEDED(dialog->Show(owner));
    if (confirmed) result = ResultPath(*dialog.get());
  }
  if (focus && ::IsWindow(focus)) ::SetFocus(focus);
  memory_.AfterRun(confirmed, result);
  return confirmed;
}

}  // namespace gui
