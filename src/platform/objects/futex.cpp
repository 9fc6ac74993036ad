/*
 * Blocks on and wakes waiters of a 32-bit word through the Linux futex system call, and stores the
 * calling thread's kernel id.
 */
#include <chrono>
#include <cstdint>
#include <time.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "src/platform/objects/named_object.h"

namespace win32::detail {

void futexWait(std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds limit,
               bool shared) {
  if (limit.count() <= 0) return;
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(limit.count() / 1000000000);
  relative.tv_nsec = static_cast<long>(limit.count() % 1000000000);
  // Waiter and waker must pass the same value of shared: a private futex is matched by address
  // within one process, so a wake of the other sort misses it.
  const int op = shared ? FUTEX_WAIT : (FUTEX_WAIT | FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, word, op, expected, &relative, nullptr, 0);
}

void futexWake(std::uint32_t* word, int count, bool shared) {
  const int op = shared ? FUTEX_WAKE : (FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, word, op, count, nullptr, nullptr, 0);
}

std::int32_t fetchThreadId() {
  tThreadId = static_cast<std::int32_t>(gettid());
  return tThreadId;
}

}  // namespace win32::detail
