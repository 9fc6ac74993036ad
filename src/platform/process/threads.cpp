#include <condition_variable>
#include <mutex>

#include <pthread.h>

#include "src/platform/base/last_error.h"
#include "src/platform/objects/named_object.h"
#include "src/platform/objects/sync_objects.h"
#include "src/platform/process/thread_detach.h"

namespace win32::detail {
namespace {

// A thread's shared state: the start gate, its id and its exit code. Kept alive by the handle
// and by the running thread.
struct ThreadState {
  std::mutex lock;
  std::condition_variable changed;
  bool gateOpen = false;
  bool finished = false;
  std::int32_t id = 0;
  DWORD exitCode = STILL_ACTIVE;
  DWORD suspendCount = 0;
  LPTHREAD_START_ROUTINE start = nullptr;
  void* parameter = nullptr;
};

class ThreadHandle : public KernelObject {
 public:
  explicit ThreadHandle(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
  Kind kind() const override { return Kind::Thread; }
  ThreadState& state() const { return *state_; }

 private:
  std::shared_ptr<ThreadState> state_;
};

void* threadMain(void* argument) {
  // The thread owns one reference to its state until it ends.
  std::shared_ptr<ThreadState> state(
      std::move(*static_cast<std::shared_ptr<ThreadState>*>(argument)));
  delete static_cast<std::shared_ptr<ThreadState>*>(argument);
  {
    std::unique_lock guard(state->lock);
    state->id = currentThreadId();
    state->changed.notify_all();
    state->changed.wait(guard, [&] { return state->gateOpen; });
  }
  // Run on the way out, also when the start routine leaves by pthread_exit (a forced unwind
  // through here, exit code 0): its waiters must see the thread end.
  struct Finish {
    ThreadState& state;
    DWORD code = 0;
    ~Finish() {
      // Its detach hooks run first: a waiter that sees the thread ended sees them done.
      endThreadNow();
      // A mutex it still owns is abandoned before anyone can see the thread as ended.
      abandonThreadMutexes();
      {
        std::lock_guard guard(state.lock);
        state.exitCode = code;
        state.finished = true;
      }
      state.changed.notify_all();
    }
  } finish{*state};
  finish.code = state->start(state->parameter);
  return nullptr;
}

}  // namespace

DWORD waitThread(KernelObject& thread, DWORD milliseconds) {
  ThreadState& state = static_cast<ThreadHandle&>(thread).state();
  std::unique_lock guard(state.lock);
  if (milliseconds == INFINITE) {
    state.changed.wait(guard, [&] { return state.finished; });
    return WAIT_OBJECT_0;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return state.changed.wait_until(guard, until, [&] { return state.finished; }) ? WAIT_OBJECT_0
                                                                                : WAIT_TIMEOUT;
}

}  // namespace win32::detail

namespace win32 {

HANDLE CreateThread(SECURITY_ATTRIBUTES* /*security*/, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags, DWORD* threadId) {
  using detail::ThreadState;
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = std::make_shared<ThreadState>();
  state->start = start;
  state->parameter = parameter;
  state->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  state->gateOpen = state->suspendCount == 0;
  HANDLE handle = detail::insertHandle(std::make_shared<detail::ThreadHandle>(state));
  if (handle == nullptr) return nullptr;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    const SIZE_T minimum = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
  }
  auto* argument = new std::shared_ptr<ThreadState>(state);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, detail::threadMain, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete argument;
    detail::removeHandle(handle);
    detail::setLastErrorFromErrno(error);
    return nullptr;
  }
  // The id is known once the thread has started; it reports it before its start gate.
  std::unique_lock guard(state->lock);
  state->changed.wait(guard, [&] { return state->id != 0; });
  if (threadId != nullptr) *threadId = static_cast<DWORD>(state->id);
  return handle;
}

DWORD ResumeThread(HANDLE thread) {
  auto found = detail::lookupHandleAs<detail::ThreadHandle>(thread, detail::Kind::Thread);
  if (!found) return 0xFFFFFFFF;
  detail::ThreadState& state = found->state();
  std::lock_guard guard(state.lock);
  const DWORD previous = state.suspendCount;
  if (previous > 0 && --state.suspendCount == 0) {
    state.gateOpen = true;
    state.changed.notify_all();
  }
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto found = detail::lookupHandleAs<detail::ThreadHandle>(thread, detail::Kind::Thread);
  if (!found) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  detail::ThreadState& state = found->state();
  std::lock_guard guard(state.lock);
  *exitCode = state.exitCode;
  return TRUE;
}

}  // namespace win32
