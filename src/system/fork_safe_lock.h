// A process-wide lock of this floor that a forked child can start again without the fork ever
// waiting for it: it counts the threads that hold it or are about to take or leave it, so the
// child (whose one thread holds nothing) can tell whether a thread of the parent was at it.
#pragma once

#include <atomic>
#include <new>

#include <qelutils/lock.h>

namespace qel::detail {

class ForkSafeLock {
 public:
  void lock() {
    users_.fetch_add(1);
    section_.lock();
  }
  void unlock() {
    section_.unlock();
    users_.fetch_sub(1);
  }
  // In a forked child: true when a thread of the parent was at the lock at the fork, so that
  // what it guards may be half changed; the lock is then free again.
  bool restartInChild() noexcept {
    if (users_.load() == 0) return false;
    new (&section_) QelCriticalSection();
    users_.store(0);
    return true;
  }

 private:
  QelCriticalSection section_;
  std::atomic<int> users_{0};
};

// Holds a ForkSafeLock for its scope.
class ForkSafeHold {
 public:
  explicit ForkSafeHold(ForkSafeLock& lock) : lock_(lock) { lock_.lock(); }
  ~ForkSafeHold() { lock_.unlock(); }
  ForkSafeHold(const ForkSafeHold&) = delete;
  ForkSafeHold& operator=(const ForkSafeHold&) = delete;

 private:
  ForkSafeLock& lock_;
};

}  // namespace qel::detail
