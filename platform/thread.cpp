// What both thread implementations share.
#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/thread.h"

namespace platform {

namespace {

struct Jobs {
  size_t count;
  bool (*job)(size_t, void*);
  void* context;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{0};
  std::atomic<size_t> helpers{0};  // threads still to start
};

// Takes jobs until none are left. Each thread first starts the next one, and waits for it
// before it ends; where a thread cannot be started, fewer take the jobs.
void TakeJobs(void* parameter) {
  auto& jobs = *static_cast<Jobs*>(parameter);
  std::optional<Thread> helper;
  if (jobs.helpers.load() > 0) {  // one thread at a time comes here: the newest
    jobs.helpers.fetch_sub(1);
    try {
      helper.emplace(TakeJobs, parameter);
    } catch (...) {
      // No thread could be started (or no memory for one).
    }
  }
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
  const size_t together = std::min({threads, count, kMostThreads});
  jobs.helpers.store(together > 1 ? together - 1 : 0);
  TakeJobs(&jobs);
  const size_t failed = jobs.first_failed.load();
  if (failed < count) return failed;
  return std::nullopt;
}

}  // namespace platform
