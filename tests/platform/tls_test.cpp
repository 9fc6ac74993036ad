/*
 * Checks thread-local slots and the hooks that run as a thread ends. The first three tests follow
 * a slot through private values, freeing, reuse and exhaustion. The last two add a hook that
 * reports through atomics once an ending thread has left a non-null value in a watched slot. Both
 * hooks stay installed, so each test resets its watched slot to TLS_OUT_OF_INDEXES before freeing
 * it, which turns the hook into a no-op for later threads.
 */
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include <qelutils/win32.h>

#include "src/platform/process/thread_detach.h"

namespace {

using namespace win32;

TEST(TlsTest, ValuesArePerThreadAndStartNull) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 0;
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  ASSERT_TRUE(TlsSetValue(slot, &mine));
  // A stale error is planted so that the check below proves the successful read cleared it.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // success is told apart from a stored null
  std::thread([slot] {
    int theirs = 0;
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_TRUE(TlsSetValue(slot, &theirs));
    EXPECT_EQ(TlsGetValue(slot), &theirs);
  }).join();
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
}

TEST(TlsTest, FreedSlotsAreInvalidAndComeBackEmpty) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int value = 0;
  ASSERT_TRUE(TlsSetValue(slot, &value));
  ASSERT_TRUE(TlsFree(slot));
  for (const DWORD bad : {slot, DWORD{5000}, TLS_OUT_OF_INDEXES}) {
    SCOPED_TRACE(bad);
    SetLastError(0);
    EXPECT_EQ(TlsGetValue(bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(bad, &value));
    EXPECT_FALSE(TlsFree(bad));
  }
  // The lowest free slot is handed out again, without the value it held before.
  const DWORD again = TlsAlloc();
  EXPECT_EQ(again, slot);
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
}

TEST(TlsTest, RunningOutOfSlotsFailsCleanly) {
  std::vector<DWORD> slots;
  // The failing call is the last one before GetLastError, so the error checked next belongs to it.
  for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots.push_back(slot);
  EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_GE(slots.size(), 1000u);
  // Slots belong to the whole process, so keeping them would starve the later tests.
  for (const DWORD slot : slots) EXPECT_TRUE(TlsFree(slot));
  const DWORD one = TlsAlloc();
  EXPECT_NE(one, TLS_OUT_OF_INDEXES);
  TlsFree(one);
}

std::atomic<DWORD> gWatchedSlot{TLS_OUT_OF_INDEXES};
std::atomic<void*> gSeenAtExit{nullptr};

void recordAtExit() noexcept {
  const DWORD slot = gWatchedSlot.load();
  // A null value is skipped, so a thread that never set the slot cannot overwrite the recorded
  // pointer.
  if (slot != TLS_OUT_OF_INDEXES && TlsGetValue(slot) != nullptr) gSeenAtExit = TlsGetValue(slot);
}

TEST(TlsTest, DetachHooksSeeTheEndingThreadsValues) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  gWatchedSlot = slot;
  ASSERT_TRUE(detail::addThreadDetachHook(&recordAtExit));
  static int marker = 0;
  std::thread([slot] { TlsSetValue(slot, &marker); }).join();
  EXPECT_EQ(gSeenAtExit.load(), &marker);
  gWatchedSlot = TLS_OUT_OF_INDEXES;
  TlsFree(slot);
}

std::atomic<DWORD> gSlowSlot{TLS_OUT_OF_INDEXES};
std::atomic<bool> gSlowHookDone{false};

// Slow on purpose: a handle signalled before its thread's hooks ran is seen before this ends.
void slowHookAtExit() noexcept {
  const DWORD slot = gSlowSlot.load();
  if (slot == TLS_OUT_OF_INDEXES || TlsGetValue(slot) == nullptr) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  gSlowHookDone = true;
}

TEST(TlsTest, AThreadsHandleIsSignalledAfterItsDetachHooksRan) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  gSlowSlot = slot;
  ASSERT_TRUE(detail::addThreadDetachHook(&slowHookAtExit));
  // Static, because a thread function must be a lambda without captures; the slot reaches it
  // through gSlowSlot for the same reason.
  static int marker = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        TlsSetValue(gSlowSlot.load(), &marker);
        return 7;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Had the handle been signalled before the hook finished its 200 ms sleep, the wait could return
  // with this flag still false.
  EXPECT_TRUE(gSlowHookDone.load());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  gSlowSlot = TLS_OUT_OF_INDEXES;
  TlsFree(slot);
}

}  // namespace
