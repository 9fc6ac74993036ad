// Locks: one small interface, with a lock inside one process and locks across processes by
// name (a mutex, an auto-reset event, a one-count semaphore), and a scoped holder.
//
// A named lock is shared by every process on the machine that uses the same name, whatever
// its user. Time-outs are milliseconds; 0xFFFFFFFF means no limit. None of these is copied.
#pragma once

#include <cstdint>
#include <mutex>

#include <qelutils/export.h>

// The lock interface.
class QEL_API QelLockable {
 public:
  virtual ~QelLockable();
  // Takes the lock within `timeout` ms; true when taken, false on time-out.
  virtual bool lock(std::uint32_t timeout) = 0;
  // Takes the lock with no time limit.
  virtual void lock() = 0;
  // Gives the lock back.
  virtual void unlock() = 0;

 protected:
  QelLockable() = default;
  QelLockable(const QelLockable&) = delete;
  QelLockable& operator=(const QelLockable&) = delete;
};

// A lock for the threads of one process; the holding thread may take it again (it counts).
class QEL_API QelCriticalSection : public QelLockable {
 public:
  QelCriticalSection();
  ~QelCriticalSection() override;
  // The timed form takes nothing and returns false.
  bool lock(std::uint32_t timeout) override;
  // Enters the critical section.
  void lock() override;
  // Leaves it.
  void unlock() override;

 private:
  std::recursive_mutex section_;
};

// A named mutex shared by all processes ("Global\\" + name), usable by every user; the
// holding thread may take it again. A mutex whose holder died is taken over silently.
class QEL_API QelGlobalLock : public QelLockable {
 public:
  // Creates or opens the mutex; null name: an unnamed one. Throws code 2 ("CreateMutex").
  explicit QelGlobalLock(const char* name);
  ~QelGlobalLock() override;
  // Waits for the mutex; throws code 2 ("WaitForSingleObject") when the wait fails.
  bool lock(std::uint32_t timeout) override;
  // lock(0xFFFFFFFF), the result ignored.
  void lock() override;
  // Releases the mutex; throws code 2 ("ReleaseMutex"), e.g. when the caller does not own it.
  void unlock() override;

 private:
  void* handle_;
  void* object_;  // what handle_ names, found once: a lock takes no handle look-up
};

// A lock on a named auto-reset event, initially signalled; it does not count, and any thread
// may unlock it.
class QEL_API QelGlobalLockByEvent : public QelLockable {
 public:
  // Creates or opens the event; throws code 2 ("CreateEvent").
  explicit QelGlobalLockByEvent(const char* name);
  ~QelGlobalLockByEvent() override;
  // Waits for the event; throws code 2 ("WaitForSingleObject").
  bool lock(std::uint32_t timeout) override;
  // lock(0xFFFFFFFF), the result ignored.
  void lock() override;
  // Sets the event; throws code 2 ("SetEvent").
  void unlock() override;

 private:
  void* handle_;
  void* object_;  // what handle_ names, found once: a lock takes no handle look-up
};

// A lock on a named semaphore of count 1 and maximum 1; it does not count, and any thread may
// unlock it.
class QEL_API QelGlobalLockBySemaphore : public QelLockable {
 public:
  // Creates or opens the semaphore; throws code 2 ("CreateSemaphore").
  explicit QelGlobalLockBySemaphore(const char* name);
  ~QelGlobalLockBySemaphore() override;
  // Waits for the semaphore; throws code 2 ("WaitForSingleObject").
  bool lock(std::uint32_t timeout) override;
  // lock(0xFFFFFFFF), the result ignored.
  void lock() override;
  // Releases one count; throws code 2 ("ReleaseSemaphore") when released more than taken.
  void unlock() override;

 private:
  void* handle_;
  void* object_;  // what handle_ names, found once: a lock takes no handle look-up
};

// Holds a lock for its scope: lock() when made, unlock() when it goes.
class QEL_API QelScopedLock {
 public:
  // Takes the lock; throws what lock() throws.
  explicit QelScopedLock(QelLockable& lock);
  // Gives the lock back. An error from unlock() is thrown, unless another exception is
  // already unwinding through this scope; then it is dropped.
  ~QelScopedLock() noexcept(false);
  QelScopedLock(const QelScopedLock&) = delete;
  QelScopedLock& operator=(const QelScopedLock&) = delete;

 private:
  QelLockable& lock_;
  int uncaught_;
};
