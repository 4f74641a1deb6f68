// The progress on a window's task-bar button (ITaskbarList3, from Windows 7 on). Where the
// system has no such list, nothing is shown and nothing fails. Windows only.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <cstdint>

#include "platform/win32_handles.h"

namespace gui {

class TaskbarProgress {
 public:
  // From now on the button of `window` shows progress (none done yet). Call on the window's
  // thread.
  explicit TaskbarProgress(HWND window);
  // The button shows no progress again.
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  // `done` of `total` (bytes, say).
  void Set(uint64_t done, uint64_t total);
  // Work whose amount is not known: the button shows that something runs.
  void SetIndeterminate();

 private:
  HWND window_;
  platform::ComApartment apartment_;
  platform::ComPtr<ITaskbarList3> list_;
};

}  // namespace gui
