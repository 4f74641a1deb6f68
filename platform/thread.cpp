// What both thread implementations share.
#include <algorithm>
#include <atomic>
#include <memory>

#include "base/errors.h"
#include "platform/thread.h"

namespace platform {

void RunTogether(size_t threads, Thread::Entry work, void* context) {
  // Started one by one; the calling thread works too, so the work is done also when no
  // other thread can be started. The helpers are joined as the list goes.
  std::unique_ptr<std::unique_ptr<Thread>[]> helpers;
  size_t started = 0;
  if (threads > 1) {
    helpers = std::make_unique<std::unique_ptr<Thread>[]>(threads - 1);
    try {
      for (; started < threads - 1; ++started) {
        helpers[started] = std::make_unique<Thread>(work, context);
      }
    } catch (const Exception&) {
      // Fewer threads share the work.
    }
  }
  work(context);
}

namespace {

struct Jobs {
  size_t count;
  bool (*job)(size_t, void*);
  void* context;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{0};
};

void TakeJobs(void* parameter) {
  auto& jobs = *static_cast<Jobs*>(parameter);
  for (;;) {
    const size_t index = jobs.next.fetch_add(1);
    if (index >= jobs.count) return;
    if (jobs.job(index, jobs.context)) continue;
    size_t failed = jobs.first_failed.load();
    while (index < failed && !jobs.first_failed.compare_exchange_weak(failed, index)) {
    }
    jobs.next.store(jobs.count);  // no new job starts
  }
}

}  // namespace

std::optional<size_t> RunJobsTogether(size_t count, size_t threads,
                                      bool (*job)(size_t index, void* context), void* context) {
  Jobs jobs{count, job, context};
  jobs.first_failed.store(count);  // none yet
  RunTogether(std::min(threads, count), TakeJobs, &jobs);
  const size_t failed = jobs.first_failed.load();
  if (failed < count) return failed;
  return std::nullopt;
}

}  // namespace platform
