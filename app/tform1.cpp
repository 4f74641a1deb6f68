#include "app/tform1.h"

#include "install/game_folder.h"
#include "install/installer.h"
#include "platform/os_services.h"

TForm1* Form1 = nullptr;

TForm1::TForm1()
    : gui::TForm("TForm1"),
      BitBtn1(Find<gui::TBitBtn>("BitBtn1")),
      BitBtn2(Find<gui::TBitBtn>("BitBtn2")),
      CestaEdit(Find<gui::TEdit>("CestaEdit")),
      Label1(Find<gui::TLabel>("Label1")),
      RadioGroup1(Find<gui::TRadioGroup>("RadioGroup1")),
      SelectDirectoryDialog1(Find<gui::TSelectDirectoryDialog>("SelectDirectoryDialog1")),
      SpeedButton1(Find<gui::TSpeedButton>("SpeedButton1")) {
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

void TForm1::RozbalZipAInstaluj(const std::string& folder_text, const std::string& payload_name) {
  const auto install = [&](platform::OsServices& os, const install::Observer& observer) {
    install::RozbalZipAInstaluj(os, folder_text, payload_name, observer);
  };
  if (!install_log_) return install(platform::SystemServices(), {});
  unattended::LoggedInstallation(*install_log_, platform::SystemServices(), folder_text,
                                 payload_name, install);
}

void TForm1::Preset(const unattended::WindowStart& start) {
  if (start.folder) CestaEdit->SetText(*start.folder);
  if (start.item_index) RadioGroup1->SetItemIndex(*start.item_index);
  install_log_ = start.log;
}
