// The machine-wide mutex of a shared text file (the debug log, the trace). Any local user may
// hold it for ever or plant a file under its name, so a wait is bounded, a process whose wait
// timed out writes without it for a while, and a mutex that cannot be made or used never
// reaches the caller. Not thread-safe: used under the file's process lock.
#pragma once

#include <cstdint>
#include <memory>

#include <qelutils/lock.h>

namespace qel::detail {

class LogMutex {
 public:
  // The longest wait for the mutex, in milliseconds.
  static constexpr std::uint32_t kWaitBound = 1500;
  // After a timed-out wait or a mutex that cannot be used: how long, in milliseconds, a
  // process only tries it without waiting (or does not try to make it again).
  static constexpr std::uint64_t kBackOff = 60000;

  enum class Taken {
    Held,      // the caller holds it: release() when done
    Without,   // someone else holds it past the bound (now or recently)
    Unusable,  // it cannot be made or waited on (a planted file, a damaged record)
  };

  // The mutex of `name`, made at the first take().
  explicit LogMutex(const char* name) : name_(name) {}

  // Takes the mutex within the bound, or says why not. Never throws QELExceptionImpl.
  Taken take();
  // Gives back a mutex take() returned as Held; a failure is ignored.
  void release() noexcept;

 private:
  const char* name_;
  std::unique_ptr<QelGlobalLock> lock_;
  std::uint64_t quietUntil_ = 0;  // GetTickCount64 time before which nothing waits
  std::uint64_t makeAgainAt_ = 0;
};

// Gives back a mutex that take() returned as Held, on every way out (an exception's too).
struct LogMutexHold {
  LogMutexHold(LogMutex& m, bool h) : mutex(m), held(h) {}
  LogMutexHold(const LogMutexHold&) = delete;
  LogMutexHold& operator=(const LogMutexHold&) = delete;
  ~LogMutexHold() {
    if (held) mutex.release();
  }
  LogMutex& mutex;
  const bool held;
};

}  // namespace qel::detail
