// The process's link to the handle broker: whether it is used, and starting it once.
#pragma once

#include <atomic>

#include <qelutils/lock.h>
#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

namespace qel::detail {

// A handle with an owned flag: closed when replaced or destroyed, and only if owned.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  // Takes a new handle (null: none), closing the one held if owned.
  void reset(win32::HANDLE handle = nullptr, bool owned = true);
  // Lets go of the handle without closing it (a forked child's copy of its parent's).
  void forget() {
    handle_ = nullptr;
    owned_ = false;
  }
  win32::HANDLE get() const { return handle_; }

 private:
  win32::HANDLE handle_ = nullptr;
  bool owned_ = false;
};

// One per process. `enabled` is decided once at load from the probe (query 4 non-zero and a
// group level below 4) and cleared for good when starting the broker fails.
class SessionHolder {
 public:
  SessionHolder();
  ~SessionHolder();
  SessionHolder(const SessionHolder&) = delete;
  SessionHolder& operator=(const SessionHolder&) = delete;

  // The process's holder.
  static SessionHolder& instance();

  // Whether the facade uses the broker.
  bool isEnabled() const { return enabled.load(std::memory_order_acquire); }

  // The broker's interface, started first if it is not running; throws code 2 (see the
  // facade's start-up texts). Start-up is bounded: connect, handshake and the wait for the
  // worker each give up after a few seconds.
  IQelHandleFactory* get();

  // For tests: sets `enabled` and puts a factory of the caller's in place (null: none), as
  // if the broker had started; the holder does not release it.
  void replaceForTest(bool enable, IQelHandleFactory* factory);

  std::atomic<bool> enabled{false};
  OwnedHandle thread;
  OwnedHandle readyEvent;
  OwnedHandle releaseEvent;
  std::atomic<bool> workerOk{true};
  // Written under `lock` only: by `get` once the worker is ready, and by the worker when it
  // releases the broker.
  IQelHandleFactory* factory = nullptr;
  QelCriticalSection lock;

 private:
  static win32::DWORD worker(void* holder);
  // In a forked child: `lock` and the facade's lock fresh, the parent's worker and events
  // forgotten, and a start that was under way in another thread undone.
  void afterForkInChild() noexcept;
  std::atomic<IQelHandleFactory*> made_{nullptr};  // what the worker made, for `get`
  std::atomic<bool> starting_{false};              // a start is under way
  win32::DWORD workerProcess_ = 0;                 // the process that started the worker
};

}  // namespace qel::detail
