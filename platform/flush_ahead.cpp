/*
 * Passes one flush handle at a time from the writing thread to a worker thread; busy_ refuses
 * further offers until that flush ends. After Finish every offer is refused, as ending_ is never
 * cleared.
 */
#include "platform/flush_ahead.h"

#include <utility>

namespace platform {

FlushAhead::~FlushAhead() {
  Finish();
}

bool FlushAhead::Offer(File& file, const std::string& label) {
  {
    MutexLock lock(mutex_);
    if (busy_ || ending_) return false;
    next_ = file.FlushHandle();
    if (!next_) return false;
    next_label_ = label;
    busy_ = true;
  }
  // thread_ is read without the lock, so Offer and Finish must not run at the same time.
  if (thread_) {
    changed_.NotifyAll();
    return true;
  }
  try {
    thread_.emplace(Main, this);
    return true;
  } catch (...) {
    // No thread to be had: the later flush does all of it.
    MutexLock lock(mutex_);
    next_.reset();
    busy_ = false;
    return false;
  }
}

std::optional<FlushFailure> FlushAhead::Finish() {
  {
    MutexLock lock(mutex_);
    ending_ = true;
  }
  if (thread_) {
    changed_.NotifyAll();
    thread_->Join();
    thread_.reset();
  }
  return failure_;
}

void FlushAhead::Main(void* context) {
  auto& self = *static_cast<FlushAhead*>(context);
  for (;;) {
    std::unique_ptr<File> file;
    std::string label;
    {
      MutexLock lock(self.mutex_);
      while (!self.next_ && !self.ending_) self.changed_.Wait(lock);
      // ending_ alone does not stop the loop: a handle offered just before Finish is still
      // flushed.
      if (!self.next_) return;
      file = std::move(self.next_);
      label = std::move(self.next_label_);
    }
    const bool flushed = file->Flush();
    std::string reason = flushed ? std::string() : file->ErrorText();
    // Closed before busy_ clears, so a new offer never adds a second open handle.
    file.reset();
    MutexLock lock(self.mutex_);
    if (!flushed && !self.failure_)
      self.failure_ = FlushFailure{std::move(label), std::move(reason)};
    self.busy_ = false;
  }
}

}  // namespace platform
