// Threads of the program's own and what they share: the one way any layer starts a second
// thread (the Windows build's C++ runtime has no std::thread or std::mutex). The build picks
// the implementation: thread_win32.cpp (CreateThread, slim reader/writer locks and condition
// variables, all there from Windows Vista on) or thread_posix.cpp (pthreads).
#pragma once

#include <cstddef>
#include <optional>

namespace platform {

class Thread {
 public:
  using Entry = void (*)(void* context);
  // Starts `entry(context)` on a new thread; `entry` must let no exception escape. Raises
  // Exception with the system's text when no thread can be started (nothing has run then).
  Thread(Entry entry, void* context);
  // Waits for the thread to end, unless Join came first.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits until the thread has ended.
  void Join();

 private:
  friend struct ThreadStart;  // each implementation's entry point of the system's thread

  Entry entry_;
  void* context_;
  void* handle_ = nullptr;  // the system's thread, until joined
};

// A lock that one thread holds at a time; not recursive.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() noexcept;
  void Unlock() noexcept;

 private:
  friend class ConditionVariable;
  alignas(void*) unsigned char state_[64];
};

// Holds a Mutex for its scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  friend class ConditionVariable;
  Mutex& mutex_;
};

class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  // Releases the held lock, waits until woken (or spuriously), and takes the lock again.
  // Callers wait in a loop over their own condition.
  void Wait(MutexLock& lock) noexcept;
  void NotifyAll() noexcept;

 private:
  alignas(void*) unsigned char state_[64];
};

// The most threads RunJobsTogether runs at once.
inline constexpr size_t kMostThreads = 32;

// Runs `job(index, context)` for each index below `count`, in rising order of start, on up
// to `threads` threads at once (kMostThreads at most), the calling thread one of them; where
// fewer threads can be started, fewer take the jobs (at least the calling one). Returns when
// all have ended, with the smallest index whose job returned false, nullopt when none did;
// once one has failed, no further job starts. `job` must let no exception escape.
std::optional<size_t> RunJobsTogether(size_t count, size_t threads,
                                      bool (*job)(size_t index, void* context), void* context);

}  // namespace platform
