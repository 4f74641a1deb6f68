// Program start: three settings of the application object, its initialisation, the main
// window, the event loop. Errors that escape reach the application's top-level catcher.
#include <windows.h>

#include <exception>

#include "app/command_line_runner.h"
#include "app/tform1.h"
#include "gui/application.h"
#include "platform/system_library.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: look for DLLs in the system folder only (by the search
  // flags where the loader has them, else by full paths).
  platform::RestrictDllSearch();
  // Unattended use ends here; otherwise the command line may preset the window.
  const unattended::Outcome start = app::RunCommandLine();
  if (start.exit_code) return *start.exit_code;

  gui::Application& application = gui::Application::Instance();
  try {
    application.SetRequireDerivedFormResource(true);
    application.SetScaled(true);
    application.SetMainFormOnTaskBar(true);
    application.Initialize();
    application.CreateForm(Form1);
    Form1->Preset(start.window);
    application.Run();
  } catch (...) {
    application.CatchTopLevel(std::current_exception());
  }
  return 0;
}
