// The installer's one window.
#pragma once

#include <memory>
#include <string>

#include "app/unattended.h"
#include "gui/controls.h"
#include "gui/form.h"
#include "gui/taskbar.h"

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
  // follow-up steps. The installation runs on a thread of its own and this returns at once;
  // until it ends the window is busy (it paints and moves, takes no input, and shows the
  // progress on its task-bar button), and a failure then shows in the error box. Nothing
  // happens while an installation runs. A game folder that the user's rights do not let it
  // write gets the offer to start again with administrator rights instead.
  void RozbalZipAInstaluj(const std::string& folder_text, const std::string& payload_name);

  // What the command line gives the window, after its creation: the folder field's text,
  // the radio group's choice, and a log that every installation from the window writes.
  void Preset(const unattended::WindowStart& start);

 private:
  class BusyTask;
  class InstallTask;
  class WaitTask;

  // Runs `task` on a thread of its own while the window is busy, with progress on the
  // task-bar button; a failure then comes back to this thread and shows in the error box.
  void RunBusy(std::unique_ptr<BusyTask> task);
  void EndBusy();
  // When the user lacks the rights for the game folder and the program is not elevated:
  // says so and offers to start the same installation with administrator rights, then waits
  // (busy) for that program, which shows its own failures. True when the offer was made,
  // whatever the answer; false when the installation may go ahead here.
  bool OfferElevation(const std::string& folder_text, const std::string& payload_name);

  std::unique_ptr<gui::TaskbarProgress> taskbar_;
  std::shared_ptr<unattended::InstallLog> install_log_;
};

// The main window; assigned before its construction runs, reset when construction fails.
extern TForm1* Form1;
