// Long work off the window's thread: the form that starts it keeps painting and answering
// while the work runs on a thread of its own, and what the work has to say comes back to the
// form's thread. Windows only; the thread is the program's one kind (platform/thread.h).
#pragma once

#include <windows.h>

#include <exception>
#include <memory>
#include <optional>

#include "platform/thread.h"

namespace gui {

class TForm;

class BackgroundTask {
 public:
  virtual ~BackgroundTask() = default;

  // Starts `task`'s Run on a new thread, with a COM apartment of its own (as the shell wants
  // from a thread that starts programs). Once Run has ended, Finished runs on `form`'s
  // thread, from its window procedure, and the task is deleted. Raises Exception when no
  // thread can be started (nothing has run then).
  static void Start(TForm& form, std::unique_ptr<BackgroundTask> task);

  // For the form's window procedure: a message that Start's thread posted to it.
  static void Deliver(WPARAM task, LPARAM what);

 protected:
  // On the task's thread.
  virtual void Run() = 0;
  // On the form's thread once Run has ended, with the error that escaped Run (null when
  // none). An error escaping it goes to the error handler, as from any message.
  virtual void Finished(std::exception_ptr error) = 0;
  // On the form's thread, after ReportProgress.
  virtual void Progressed() {}
  // From Run: has Progressed run on the form's thread soon. Calls made before it has run are
  // answered by that one run.
  void ReportProgress();

 private:
  static void ThreadMain(void* task);

  HWND window_ = nullptr;
  std::optional<platform::Thread> thread_;
  std::exception_ptr error_;
  volatile LONG progress_posted_ = 0;
};

}  // namespace gui
