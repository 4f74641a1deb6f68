// The installer's one window.
#pragma once

#include <memory>

#include "app/unattended.h"
#include "gui/controls.h"
#include "gui/form.h"

class TForm1 : public gui::TForm {
 public:
  TForm1();

  gui::TBitBtn* BitBtn1;
  gui::TBitBtn* BitBtn2;
  gui::TEdit* CestaEdit;
  gui::TLabel* Label1;
  gui::TRadioGroup* RadioGroup1;
  gui::TSelectDirectoryDialog* SelectDirectoryDialog1;
  gui::TSpeedButton* SpeedButton1;

  // Event handlers, bound by the names the layout gives them.
  void FormCreate();
  void BitBtn1Click();
  void SpeedButton1Click();

  // Unpacks payload `payload_name` into the folder named by `folder_text` and runs the
  // follow-up steps.
  void RozbalZipAInstaluj(const std::string& folder_text, const std::string& payload_name);

  // What the command line gives the window, after its creation: the folder field's text,
  // the radio group's choice, and a log that every installation from the window writes.
  void Preset(const unattended::WindowStart& start);

 private:
  std::shared_ptr<unattended::InstallLog> install_log_;
};

// The main window; assigned before its construction runs, reset when construction fails.
extern TForm1* Form1;
