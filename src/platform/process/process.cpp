// Process and thread identity, the tick count and sleeping.
#include <atomic>
#include <cerrno>
#include <sched.h>
#include <time.h>

#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/base/fast_tls.h"
#include "src/platform/process/fork_hooks.h"

namespace win32 {
namespace {

// Asked of the kernel once per process and once per thread, so the lines of the log and the
// trace cost no system call for them. A child made by fork() asks again: its only thread is
// a copy of the forking one. (A child made by a raw clone system call, which runs no fork
// hooks, would see its parent's numbers.)
std::atomic<DWORD> gProcessId{0};
QEL_FAST_TLS DWORD tThreadId = 0;

const bool gForgetIdsInChild = detail::addForkHooks(nullptr, nullptr, []() noexcept {
  gProcessId.store(0, std::memory_order_relaxed);
  tThreadId = 0;
});

}  // namespace

ULONGLONG GetTickCount64() {
  // Boot time counts time spent suspended, as the Windows tick count does.
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetLocalTime(SYSTEMTIME* time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

DWORD GetCurrentProcessId() {
  DWORD id = gProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<DWORD>(getpid());
    gProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

DWORD GetCurrentThreadId() {
  if (tThreadId == 0) tThreadId = static_cast<DWORD>(gettid());
  return tThreadId;
}

}  // namespace win32
