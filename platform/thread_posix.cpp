// Threads over pthreads, for the native build.
#include <pthread.h>

#include <cstring>

#include "base/errors.h"
#include "platform/thread.h"

namespace platform {

// Runs a Thread's entry on a pthread and keeps the mutex and condition variable inside their
// objects' byte arrays. The constructor hands its own address to Main, which reads entry_ and
// context_ through it, so both are set before the thread starts. The destructor joins, which keeps
// the object alive while the thread runs.
struct ThreadStart {
  static void* Main(void* parameter) {
    const Thread& thread = *static_cast<const Thread*>(parameter);
    thread.entry_(thread.context_);
    return nullptr;
  }
};

namespace {

static_assert(sizeof(pthread_mutex_t) <= 64 && sizeof(pthread_cond_t) <= 64);
// The handle is stored in a void*, so a wider pthread_t must stop the build.
static_assert(sizeof(pthread_t) <= sizeof(void*));

pthread_mutex_t* PosixMutex(unsigned char* state) {
  return reinterpret_cast<pthread_mutex_t*>(state);
}

pthread_cond_t* Condition(unsigned char* state) {
  return reinterpret_cast<pthread_cond_t*>(state);
}

}  // namespace

Thread::Thread(Entry entry, void* context) : entry_(entry), context_(context) {
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno. After the throw no
  // destructor runs, so nothing is joined.
  if (const int error = ::pthread_create(&thread, nullptr, ThreadStart::Main, this)) {
    throw Exception(std::strerror(error));
  }
  handle_ = reinterpret_cast<void*>(thread);
}

Thread::~Thread() {
  Join();
}

void Thread::Join() {
  if (!handle_) return;
  ::pthread_join(reinterpret_cast<pthread_t>(handle_), nullptr);
  // Joining a pthread twice is undefined; with null here, the destructor's Join after an explicit
  // one returns at once.
  handle_ = nullptr;
}

Mutex::Mutex() {
  ::pthread_mutex_init(PosixMutex(state_), nullptr);
}

Mutex::~Mutex() {
  ::pthread_mutex_destroy(PosixMutex(state_));
}

void Mutex::Lock() noexcept {
  ::pthread_mutex_lock(PosixMutex(state_));
}

void Mutex::Unlock() noexcept {
  ::pthread_mutex_unlock(PosixMutex(state_));
}

ConditionVariable::ConditionVariable() {
  ::pthread_cond_init(Condition(state_), nullptr);
}

ConditionVariable::~ConditionVariable() {
  ::pthread_cond_destroy(Condition(state_));
}

void ConditionVariable::Wait(MutexLock& lock) noexcept {
  ::pthread_cond_wait(Condition(state_), PosixMutex(lock.mutex_.state_));
}

void ConditionVariable::NotifyAll() noexcept {
  ::pthread_cond_broadcast(Condition(state_));
}

}  // namespace platform
