// Threads over Windows' own: CreateThread, slim reader/writer locks and condition variables.
#include <windows.h>

#include "base/errors.h"
#include "platform/thread.h"
#include "platform/win32_handles.h"

namespace platform {

// Runs a Thread's entry on a CreateThread thread and builds the lock and condition variable from
// system objects that live in zeroed byte arrays. Main gets the Thread's address and reads the
// entry and context set before creation. Join waits and then closes the handle, and the destructor
// calls it, so the Thread outlasts its thread.
struct ThreadStart {
  static DWORD WINAPI Main(void* parameter) {
    const Thread& thread = *static_cast<const Thread*>(parameter);
    thread.entry_(thread.context_);
    return 0;
  }
};

namespace {

static_assert(sizeof(SRWLOCK) <= 64 && sizeof(CONDITION_VARIABLE) <= 64);

SRWLOCK* Srw(unsigned char* state) {
  return reinterpret_cast<SRWLOCK*>(state);
}

CONDITION_VARIABLE* Condition(unsigned char* state) {
  return reinterpret_cast<CONDITION_VARIABLE*>(state);
}

}  // namespace

Thread::Thread(Entry entry, void* context) : entry_(entry), context_(context) {
  handle_ = ::CreateThread(nullptr, 0, ThreadStart::Main, this, 0, nullptr);
  // The error code is read before another system call can replace it.
  if (!handle_) throw Exception(SystemErrorText(::GetLastError()));
}

Thread::~Thread() {
  Join();
}

void Thread::Join() {
  if (!handle_) return;
  ::WaitForSingleObject(handle_, INFINITE);
  ::CloseHandle(handle_);
  // Marks the handle as closed, so a later Join neither waits on it nor closes it again.
  handle_ = nullptr;
}

// SRWLOCK_INIT and CONDITION_VARIABLE_INIT are all zeros.
Mutex::Mutex() : state_() {}

// Slim locks hold no system resource, so there is nothing to release.
Mutex::~Mutex() = default;

void Mutex::Lock() noexcept {
  ::AcquireSRWLockExclusive(Srw(state_));
}

void Mutex::Unlock() noexcept {
  ::ReleaseSRWLockExclusive(Srw(state_));
}

ConditionVariable::ConditionVariable() : state_() {}

ConditionVariable::~ConditionVariable() = default;

// The last argument, 0, says the lock is held exclusively, which matches how Mutex::Lock takes it.
void ConditionVariable::Wait(MutexLock& lock) noexcept {
  ::SleepConditionVariableSRW(Condition(state_), Srw(lock.mutex_.state_), INFINITE, 0);
}

void ConditionVariable::NotifyAll() noexcept {
  ::WakeAllConditionVariable(Condition(state_));
}

}  // namespace platform
