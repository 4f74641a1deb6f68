#include "app/tform1.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/command_line.h"
#include "app/elevation.h"
#include "base/errors.h"
#include "base/messages.h"
#include "gui/application.h"
#include "gui/background.h"
#include "install/folder_rights.h"
#include "install/game_folder.h"
#include "install/installer.h"
#include "platform/os_services.h"
#include "platform/system_library.h"

// Abort in the error box ends the window's program as a failed unattended run ends.
static_assert(gui::kExitAfterFailure == command_line::kExitFailed);

TForm1* Form1 = nullptr;

namespace {

// Starts this program again with administrator rights (the "runas" verb: Windows asks the
// user first) and `arguments`, whose folder is a full path (RestartArguments). Returns the
// new process, or no handle when the user declined. Raises Exception when it cannot be
// started for another reason.
platform::UniqueHandle StartElevated(HWND owner, const std::string& arguments) {
  // The shell is loaded when first used, not with the program.
  static const auto shell_execute_ex =
      platform::SystemFunction<decltype(&::ShellExecuteExW)>(L"shell32.dll", "ShellExecuteExW");
  const std::wstring program = platform::ProgramPath();
  const std::wstring parameters = platform::Utf8ToWide(arguments);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  const platform::ComApartment apartment;
  if (!shell_execute_ex || !shell_execute_ex(&info)) {
    const DWORD error = shell_execute_ex ? ::GetLastError() : ERROR_MOD_NOT_FOUND;
    if (error == ERROR_CANCELLED) return {};
    throw Exception(
        messages::Format(messages::kElevationFailed, {platform::SystemErrorText(error)}));
  }
  // Its boxes may come to the front over this window.
  if (info.hProcess) ::AllowSetForegroundWindow(::GetProcessId(info.hProcess));
  return platform::UniqueHandle(info.hProcess);
}

}  // namespace

TForm1::TForm1()
    : gui::TForm("TForm1"),
      BitBtn1(Find<gui::TBitBtn>("BitBtn1")),
      BitBtn2(Find<gui::TBitBtn>("BitBtn2")),
      CestaEdit(Find<gui::TEdit>("CestaEdit")),
      Label1(Find<gui::TLabel>("Label1")),
      RadioGroup1(Find<gui::TRadioGroup>("RadioGroup1")),
      SelectDirectoryDialog1(Find<gui::TSelectDirectoryDialog>("SelectDirectoryDialog1")),
      SpeedButton1(Find<gui::TSpeedButton>("SpeedButton1")) {
  // The picker shows only its glyph: screen readers and the tooltip need its name.
  SpeedButton1->SetAccessibleName(messages::kBrowseButtonName);
  SpeedButton1->SetHint(messages::kBrowseButtonName);
  Bind("FormCreate", [this] { FormCreate(); });
  Bind("BitBtn1Click", [this] { BitBtn1Click(); });
  Bind("SpeedButton1Click", [this] { SpeedButton1Click(); });
  Loaded();
}

void TForm1::FormCreate() {
  CestaEdit->SetText(install::LookUpGameFolder(platform::SystemServices(), CestaEdit->Text()));
}

void TForm1::BitBtn1Click() {
  // By position, not by the item's text; the second test reads the choice again.
  if (RadioGroup1->ItemIndex() == 1) RozbalZipAInstaluj(CestaEdit->Text(), "4K");
  if (RadioGroup1->ItemIndex() == 0) RozbalZipAInstaluj(CestaEdit->Text(), "1080");
}

void TForm1::SpeedButton1Click() {
  if (SelectDirectoryDialog1->Execute()) CestaEdit->SetText(SelectDirectoryDialog1->FileName());
}

// Work the window waits for, busy: when it has ended, the window takes input again and a
// failure shows in the error box, as from a click.
class TForm1::BusyTask : public gui::BackgroundTask {
 public:
  explicit BusyTask(TForm1& form) : form_(form) {}

 protected:
  void Finished(std::exception_ptr error) override {
    form_.EndBusy();
    if (error) std::rethrow_exception(error);
  }
  TForm1& form_;
};

// The installation, with its progress in bytes on the task-bar button.
class TForm1::InstallTask : public BusyTask {
 public:
  InstallTask(TForm1& form, std::string folder_text, std::string payload_name)
      : BusyTask(form),
        folder_text_(std::move(folder_text)),
        payload_(std::move(payload_name)),
        log_(form.install_log_) {}

 protected:
  // With /LOG given, the window's installations write their steps too.
  void Run() override {
    unattended::Installation run{.folder_text = folder_text_, .payload = payload_};
    run.observer.progress = [this](uint64_t done, uint64_t total) {
#ifdef INSTALACE_TEST_SLOW_EXTRACTION_MS
      // Test builds only (Instalace-1080-4K-slow, never shipped): the extraction takes
      // about this long on purpose, so that tests can act on the window while it runs.
      if (total > 0) {
        ::Sleep(static_cast<DWORD>((done - done_) * INSTALACE_TEST_SLOW_EXTRACTION_MS / total));
      }
#endif
      done_ = done;
      total_ = total;
      ReportProgress();
    };
    platform::OsServices& os = platform::SystemServices();
    unattended::InstallLog none(os);  // without /LOG: lines go nowhere
    unattended::LoggedInstallation(log_ ? *log_ : none, os, run);
  }
  void Progressed() override {
    if (form_.taskbar_) form_.taskbar_->Set(done_, total_);
  }

 private:
  std::string folder_text_, payload_;
  std::shared_ptr<unattended::InstallLog> log_;
  std::atomic<uint64_t> done_{0}, total_{0};
};

// The program restarted with administrator rights, which shows its own failures; its exit
// code tells nothing more here.
// While it runs, it writes the window's log, which the window then takes back.
class TForm1::WaitTask : public BusyTask {
 public:
  WaitTask(TForm1& form, platform::UniqueHandle process)
      : BusyTask(form), process_(std::move(process)) {}

 protected:
  void Run() override { ::WaitForSingleObject(process_.get(), INFINITE); }
  void Finished(std::exception_ptr error) override {
    if (form_.install_log_) form_.install_log_->TakeBack();
    BusyTask::Finished(error);
  }

 private:
  platform::UniqueHandle process_;
};

void TForm1::RozbalZipAInstaluj(const std::string& folder_text, const std::string& payload_name) {
  if (Busy()) return;  // one installation at a time, whatever reaches the window meanwhile
  if (OfferElevation(folder_text, payload_name)) return;
  RunBusy(std::make_unique<InstallTask>(*this, folder_text, payload_name));
}

void TForm1::RunBusy(std::unique_ptr<BusyTask> task) {
  SetBusy(true);
  taskbar_ = std::make_unique<gui::TaskbarProgress>(Handle());
  try {
    gui::BackgroundTask::Start(*this, std::move(task));
  } catch (...) {
    EndBusy();
    throw;
  }
}

void TForm1::EndBusy() {
  taskbar_.reset();
  SetBusy(false);
}

bool TForm1::OfferElevation(const std::string& folder_text, const std::string& payload_name) {
  platform::OsServices& os = platform::SystemServices();
  if (!install::LacksRightsFor(os, folder_text) || os.IsElevated()) return false;
  // A folder text that cannot travel on a command line: the installation goes ahead here
  // and reports the refusal as usual.
  // The restarted program writes the window's log, when there is one.
  const std::string log_path =
      install_log_ && install_log_->IsOpen() ? install_log_->Path() : std::string();
  const std::optional<std::string> arguments =
      elevation::RestartArguments(folder_text, payload_name, log_path);
  if (!arguments) return false;
  if (gui::Application::Instance().Confirm(
          messages::Format(messages::kElevationOffer, {folder_text}), messages::kElevationAccept,
          messages::kElevationDecline, true)) {
    if (install_log_) install_log_->Line("Restarted with administrator rights: " + *arguments);
    if (install_log_) install_log_->HandOver();
    platform::UniqueHandle process;
    try {
      process = StartElevated(Handle(), *arguments);
    } catch (...) {
      if (install_log_) install_log_->TakeBack();
      throw;
    }
    if (!process) {
      if (install_log_) install_log_->TakeBack();
      return true;
    }
    RunBusy(std::make_unique<WaitTask>(*this, std::move(process)));
    taskbar_->SetIndeterminate();
  }
  return true;
}

void TForm1::Preset(const unattended::WindowStart& start) {
  if (start.folder) CestaEdit->SetText(*start.folder);
  if (start.item_index) RadioGroup1->SetItemIndex(*start.item_index);
  install_log_ = start.log;
}
