#include "gui/background.h"

#include "base/errors.h"
#include "gui/form.h"
#include "platform/win32_handles.h"

namespace gui {
namespace {

// LPARAM of TForm::kBackgroundMessage.
constexpr LPARAM kProgressed = 0;
constexpr LPARAM kFinished = 1;

}  // namespace

void BackgroundTask::Start(TForm& form, std::unique_ptr<BackgroundTask> task) {
  // COM's functions are looked up on this thread first: the lookups are function-local
  // statics, which take no lock.
  { const platform::ComApartment warm_up; }
  task->window_ = form.Handle();
  // The thread cannot hand the task back before this thread returns to its messages, so
  // the thread's object is in place by then. No thread: raises, and the task goes.
  task->thread_.emplace(ThreadMain, task.get());
  static_cast<void>(task.release());  // the thread's now
}

void BackgroundTask::ThreadMain(void* parameter) {
  auto* task = static_cast<BackgroundTask*>(parameter);
  {
    const platform::ComApartment apartment;
    try {
      task->Run();
    } catch (...) {
      task->error_ = std::current_exception();
    }
  }
  // Back to the form's thread, which owns the task from now on. When the form's window is
  // gone (the program is ending), nobody is told and the task stays: it cannot wait for its
  // own thread to end.
  ::PostMessageW(task->window_, TForm::kBackgroundMessage, reinterpret_cast<WPARAM>(task),
                 kFinished);
}

void BackgroundTask::ReportProgress() {
  if (::InterlockedExchange(&progress_posted_, 1) == 0) {
    ::PostMessageW(window_, TForm::kBackgroundMessage, reinterpret_cast<WPARAM>(this), kProgressed);
  }
}

void BackgroundTask::Deliver(WPARAM parameter, LPARAM what) {
  auto* task = reinterpret_cast<BackgroundTask*>(parameter);
  if (what == kProgressed) {
    ::InterlockedExchange(&task->progress_posted_, 0);
    task->Progressed();
    return;
  }
  // The thread ends right after posting.
  const std::unique_ptr<BackgroundTask> owned(task);
  task->thread_->Join();
  task->Finished(task->error_);
}

}  // namespace gui
