// Flushing a file on a thread of its own while the caller goes on writing it.
//
// A flush waits for the disk to take everything written since the last one; on a machine
// whose disk is itself a cached file (a virtual machine) that is all of a large file at once,
// long after the writing ended. Flushed every few megabytes as it grows, a file is mostly on
// the disk by the time its real flush comes, and that one finds little left to wait for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/os_services.h"
#ifndef _WIN32
#include "platform/thread.h"
#endif

namespace platform {

// A flush ahead that failed: the label it was offered with, and the system's reason.
struct FlushFailure {
  std::string label;
  std::string reason;
};

#ifndef _WIN32
class FlushAhead {
 public:
  FlushAhead() = default;
  // Waits for the flush under way.
  ~FlushAhead();
  FlushAhead(const FlushAhead&) = delete;
  FlushAhead& operator=(const FlushAhead&) = delete;

  // Starts flushing `file` through a handle of its own (File::FlushHandle), unless another
  // flush is under way or the file has no such handle: then false. The thread is started by
  // the first call.
  bool Offer(File& file, const std::string& label);

  // Waits for the flush under way and ends the thread. The first flush that failed, if one
  // did: it must not be lost, as the system may tell a writing error only to the first
  // handle that flushes after it.
  std::optional<FlushFailure> Finish();

 private:
  static void Main(void* context);

  Mutex mutex_;
  ConditionVariable changed_;
  // Guarded by mutex_:
  std::unique_ptr<File> next_;  // handed over, not yet taken up
  std::string next_label_;
  bool busy_ = false;  // next_ is set, or being flushed
  bool ending_ = false;
  std::optional<FlushFailure> failure_;
  std::optional<Thread> thread_;  // last: ends before the rest goes
};
#else
// Windows gives a file being written no handle to flush it by (File::FlushHandle): every
// offer is refused, and the code that would take them is left out of the build.
class FlushAhead {
 public:
  bool Offer(File&, const std::string&) { return false; }
  std::optional<FlushFailure> Finish() { return std::nullopt; }
};
#endif

}  // namespace platform
