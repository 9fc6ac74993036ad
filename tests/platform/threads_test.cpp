// Threads: start gate, waits and exit codes.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/base/handles.h"

namespace {

using namespace win32;

std::atomic<int> gRuns{0};

// Polls the gate every millisecond, while a null parameter skips the wait and returns 42 at once.
// The count rises before the polling, so gRuns tells that a thread has started, not that it has
// ended.
DWORD countAndReturn(void* parameter) {
  ++gRuns;
  auto* gate = static_cast<std::atomic<bool>*>(parameter);
  while (gate != nullptr && !gate->load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 42;
}

TEST(ThreadsTest, SuspendedThreadStartsOnResume) {
  gRuns = 0;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, countAndReturn, nullptr, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
  EXPECT_EQ(gRuns.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // ResumeThread returns the suspend count from before the call: 1 here releases the thread, and 0
  // further down shows that an ended thread had nothing left to resume.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(gRuns.load(), 1);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

TEST(ThreadsTest, RunningThreadIsStillActiveUntilItReturns) {
  std::atomic<bool> gate{false};
  HANDLE t = CreateThread(nullptr, 256 * 1024, countAndReturn, &gate, 0, nullptr);
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  gate = true;
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(t);
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// Returns the wait result as the exit code, so the test can see that the mutex was taken. It ends
// without ReleaseMutex, which leaves the mutex owned.
DWORD takeAndEnd(void* mutex) { return WaitForSingleObject(mutex, 0); }

TEST(ThreadsTest, AThreadEndingOwningAMutexAbandonsItBeforeItCountsAsEnded) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, takeAndEnd, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  // Starts at 1 because WAIT_OBJECT_0 is 0: a failed GetExitCodeThread that left it alone would
  // not pass for success.
  DWORD code = 1;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // WAIT_ABANDONED still grants ownership, which is why this thread can release the mutex next.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(t);
  CloseHandle(m);
}

// fork() while another thread is inside the handle table: the fork waits for it to leave, and
// the child can use handles at once (it never inherits the table's lock held by a thread it
// does not have).
TEST(ThreadsTest, AChildForkedWhileAThreadIsInTheHandleTableCanUseHandles) {
  std::atomic<bool> inside{false};
  std::thread holder([&] {
    win32::detail::lockHandleTable();
    inside.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    win32::detail::unlockHandleTable();
  });
  while (!inside.load()) std::this_thread::yield();
  // The child tells its result through a pipe: a thread sanitizer may add a report of the
  // parent's threads to the child's exit status.
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const char done = event != nullptr && CloseHandle(event) ? 'y' : 'n';
    _exit(write(result[1], &done, 1) == 1 ? 0 : 1);
  }
  close(result[1]);
  holder.join();
  int status = -1;
  int waited = 0;
  while (waitpid(child, &status, WNOHANG) == 0 && waited < 500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ++waited;
  }
  if (waited == 500) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(result[0]);
    FAIL() << "the child hung on the handle table's lock";
  }
  char done = 0;
  EXPECT_EQ(read(result[0], &done, 1), 1);
  close(result[0]);
  EXPECT_EQ(done, 'y');
}

}  // namespace
