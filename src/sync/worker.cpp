#include <atomic>
#include <cxxabi.h>
#include <exception>
#include <string>
#include <utility>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/win32.h>
#include <qelutils/worker.h>

#include "src/foundation/throw.h"

using qel::detail::qelThrow;
using qel::detail::qelThrowWin32;

struct QelWorkerState {
  QelWorker* owner = nullptr;
  QelCriticalSection lock;
  win32::HANDLE thread = nullptr;
  win32::HANDLE requestEvent = nullptr;
  win32::HANDLE doneEvent = nullptr;
  std::uint32_t threadId = 0;
  std::uint32_t state = 0;  // 0 stop, 1 request posted, 2 the request failed
  void* data = nullptr;
  QELExceptionImpl error;
  // A failure of another type than QELExceptionImpl, rethrown to the caller as it is.
  std::exception_ptr foreign;
  // The posted request has not been handled yet; still set when the caller wakes means that
  // the thread ended without handling it.
  bool pending = false;
  // Once set, the worker stops: every later process() returns false.
  std::atomic<bool> stopping{false};
  // The thread has left workerMain.
  std::atomic<bool> ended{false};
  // The worker was deleted from its own run(): the thread frees this state when it ends.
  std::atomic<bool> orphaned{false};
  bool joined = false;

  static win32::DWORD entry(void* parameter);
  // Runs the posted request on the worker thread, keeping its result or what it threw.
  void runRequest();
  // Lets the thread run, once; under `lock`.
  void start(QelWorker* worker);

  ~QelWorkerState() {
    if (doneEvent != nullptr) win32::CloseHandle(doneEvent);
    if (requestEvent != nullptr) win32::CloseHandle(requestEvent);
    if (thread != nullptr) win32::CloseHandle(thread);
  }
};

win32::DWORD QelWorkerState::entry(void* parameter) {
  auto& s = *static_cast<QelWorkerState*>(parameter);
  // A caller that posted after the last process() wakes and sees its request unhandled; also
  // when run() ended the thread with pthread_exit, whose unwinding passes through here.
  struct Ended {
    QelWorkerState& s;
    ~Ended() {
      s.stopping.store(true);
      s.ended.store(true);
      win32::SetEvent(s.doneEvent);
      if (!s.orphaned.load()) return;
      // The caller whose request deleted the worker holds the lock until it has its result.
      s.lock.lock();
      s.lock.unlock();
      delete &s;
    }
  } ended{s};
  if (s.owner != nullptr) s.owner->workerMain();
  return 0;
}

// The forced unwind of pthread_exit carries no C++ object: the handler's reference to it is
// null by design, which the undefined-behaviour sanitizer would report.
__attribute__((no_sanitize("null"))) void QelWorkerState::runRequest() {
  try {
    data = owner->run(data);
  } catch (abi::__forced_unwind&) {
    throw;  // pthread_exit in run(): the thread ends, and the caller hears it has stopped
  } catch (const QELExceptionImpl& e) {
    error = e;
    state = 2;
  } catch (...) {
    foreign = std::current_exception();
    state = 2;
  }
}

void QelWorkerState::start(QelWorker* worker) {
  if (owner != nullptr) return;
  owner = worker;
  if (win32::ResumeThread(thread) == 0xFFFFFFFF) {
    owner = nullptr;
    qelThrowWin32(QelError::System, "ResumeThread");
  }
}

QelWorker::QelWorker() : impl_(new QelWorkerState) {
  QelWorkerState& s = *impl_;
  win32::DWORD id = 0;
  s.thread =
      win32::CreateThread(nullptr, 0, &QelWorkerState::entry, &s, win32::CREATE_SUSPENDED, &id);
  if (s.thread == nullptr) {
    const std::string text = QELExceptionImpl::Win32ErrorString("_beginthreadex");
    delete impl_;
    qelThrow(QelError::System, text);
  }
  s.threadId = id;
  s.requestEvent = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
  if (s.requestEvent != nullptr) {
    s.doneEvent = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
  }
  if (s.doneEvent == nullptr) {
    const std::string text = QELExceptionImpl::Win32ErrorString("CreateEvent");
    // The thread ends at once: it has no owner.
    if (win32::ResumeThread(s.thread) != 0xFFFFFFFF) {
      win32::WaitForSingleObject(s.thread, win32::INFINITE);
    }
    delete impl_;
    qelThrow(QelError::System, text);
  }
}

QelWorker::~QelWorker() {
  if (win32::GetCurrentThreadId() == impl_->threadId) {
    // Deleted from its own run(): the thread still runs on the state, and frees it as it ends.
    impl_->stopping.store(true);
    impl_->orphaned.store(true);
    return;
  }
  stop();
  delete impl_;
}

void QelWorker::stop() {
  QelWorkerState& s = *impl_;
  if (win32::GetCurrentThreadId() == s.threadId) {
    // From the work itself: the thread cannot wait for its own end; it stops when it returns.
    s.stopping.store(true);
    return;
  }
  // Waits for a call in flight; later callers find the worker stopped.
  s.lock.lock();
  if (s.joined) {
    s.lock.unlock();
    return;
  }
  s.joined = true;
  bool started = true;
  try {
    s.start(this);
  } catch (const QELExceptionImpl&) {
    started = false;
  }
  s.stopping.store(true);
  s.state = 0;
  if (win32::SetEvent(s.requestEvent) && started) {
    win32::WaitForSingleObject(s.thread, win32::INFINITE);
  }
  s.lock.unlock();
}

void* QelWorker::call(void* argument) {
  QelWorkerState& s = *impl_;
  if (win32::GetCurrentThreadId() == s.threadId) {
    qelThrow(QelError::System, "QelWorker::call from its own worker thread");
  }
  QelScopedLock hold(s.lock);
  if (s.stopping.load() || s.ended.load()) {
    qelThrow(QelError::System, "QelWorker::call worker has stopped");
  }
  s.start(this);
  s.state = 1;
  s.data = argument;
  s.pending = true;
  s.foreign = nullptr;
  if (!win32::SetEvent(s.requestEvent)) qelThrowWin32(QelError::System, "SetEvent");
  if (win32::WaitForSingleObject(s.doneEvent, win32::INFINITE) != win32::WAIT_OBJECT_0) {
    qelThrowWin32(QelError::System, "WaitForSingleObject");
  }
  if (s.pending) {
    s.pending = false;
    qelThrow(QelError::System, "QelWorker::call worker has stopped");
  }
  if (s.state == 2) {
    if (s.foreign) std::rethrow_exception(std::exchange(s.foreign, nullptr));
    throw QELExceptionImpl(s.error);
  }
  return s.data;
}

void QelWorker::workerMain() {
  while (process(win32::INFINITE)) {
  }
}

bool QelWorker::process(std::uint32_t timeout) {
  QelWorkerState& s = *impl_;
  if (s.stopping.load()) return false;
  const win32::DWORD result = win32::WaitForSingleObject(s.requestEvent, timeout);
  if (result == win32::WAIT_TIMEOUT) return true;
  if (result == win32::WAIT_OBJECT_0) {
    if (s.state == 0) return false;
    if (s.state != 1) return true;
    s.runRequest();
    s.pending = false;
    // A worker that run() deleted is gone: nothing may touch it again, not even this loop.
    const bool orphaned = s.orphaned.load();
    win32::SetEvent(s.doneEvent);
    return !orphaned;
  }
  try {
    qelThrowWin32(QelError::System, "WaitForSingleObject");
  } catch (const QELExceptionImpl& e) {
    s.error = e;
  }
  s.state = 2;
  s.pending = false;
  s.stopping.store(true);
  win32::SetEvent(s.doneEvent);
  return false;
}
