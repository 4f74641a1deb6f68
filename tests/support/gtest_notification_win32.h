// GoogleTest's Notification for the Windows build, read before GoogleTest's own headers
// (-include). GoogleTest defines the class with std::mutex and std::condition_variable,
// which the win32 thread model's C++ library does not have; this one is a Windows event.
// GoogleTest uses it only to start the threads of its own thread-safety checks.
// Only the synchronisation headers: <windows.h> here, read first in every test source,
// would rename methods such as DeleteFile in the sources that do not expect it.
#pragma once

#include <windef.h>
#include <handleapi.h>
#include <synchapi.h>

namespace testing::internal {

class Notification {
 public:
  Notification() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() {
    if (event_) ::CloseHandle(event_);
  }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { ::SetEvent(event_); }
  void WaitForNotification() { ::WaitForSingleObject(event_, kForever); }

 private:
  static constexpr DWORD kForever = 0xFFFFFFFF;  // INFINITE, which comes with <windows.h>

  HANDLE event_;
};

}  // namespace testing::internal

#define GTEST_HAS_NOTIFICATION_ 1
