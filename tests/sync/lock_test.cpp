// The lock classes, in one process and across processes.
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <signal.h>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/win32.h>

#include "src/platform/objects/named_object.h"

#include "support/test_support.h"

namespace {

using qel::test::Child;

class LockTest : public qel::test::TempFolderTest {
 protected:
  std::string name(const std::string& suffix) const {
    return folder().filename().string() + "." + suffix;
  }
};

// The text of the exception that `f` throws, or "" when it throws none.
template <class F>
std::string thrownText(F f) {
  try {
    f();
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), 2);
    return e.what();
  }
  return "";
}

TEST_F(LockTest, CriticalSectionCountsAndHasNoTimedForm) {
  QelCriticalSection section;
  section.lock();
  section.lock();
  EXPECT_FALSE(section.lock(1000));
  std::atomic<bool> taken{false};
  std::thread other([&] {
    section.lock();
    taken = true;
    section.unlock();
  });
  section.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(taken.load());
  section.unlock();
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST_F(LockTest, GlobalLockAcrossProcesses) {
  const std::string n = name("g");
  QelGlobalLock lock(n.c_str());
  // The machine-wide prefix is part of the name.
  bool listed = false;
  for (const auto& o : win32::detail::listSharedObjects()) listed |= o.name == "Global\\" + n;
  EXPECT_TRUE(listed);

  Child holder({"global-lock", n});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_FALSE(lock.lock(0));
  holder.send("unlock");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(lock.lock(0));
  EXPECT_TRUE(lock.lock(0));  // the same thread again: it counts
  EXPECT_EQ(qel::test::runChild({"try-global-lock", n, "0"}), 1);
  lock.unlock();
  EXPECT_EQ(qel::test::runChild({"try-global-lock", n, "0"}), 1);
  lock.unlock();
  EXPECT_EQ(qel::test::runChild({"try-global-lock", n, "0"}), 0);
  const std::string text = thrownText([&] { lock.unlock(); });
  EXPECT_NE(text.find("> - ReleaseMutex: [Win32] The caller does not own the mutex"),
            std::string::npos)
      << text;
}

TEST_F(LockTest, KilledHolderLeavesTheNextWaiterWithTheLock) {
  const std::string n = name("killed");
  QelGlobalLock lock(n.c_str());
  Child holder({"global-lock", n});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_FALSE(lock.lock(50));
  holder.kill(SIGKILL);
  holder.wait();
  EXPECT_TRUE(lock.lock(5000));
  lock.unlock();
}

TEST_F(LockTest, ThreadEndingWithTheLockLeavesTheNextWaiterWithIt) {
  QelGlobalLock lock(name("thread").c_str());
  std::thread([&] { lock.lock(); }).join();
  EXPECT_TRUE(lock.lock(0));
  lock.unlock();
}

// A lock keeps what it found when it was made: handles closed meanwhile elsewhere in the
// process, even one that reuses nothing of the lock's, change nothing about it.
TEST_F(LockTest, NamedLocksKeepWorkingAfterAnUnrelatedHandleIsClosedInAnotherThread) {
  const std::string n = name("closed");
  QelGlobalLock mutex(n.c_str());
  QelGlobalLockBySemaphore semaphore(name("closed-s").c_str());
  mutex.lock();
  semaphore.lock();
  std::thread([] {
    for (int i = 0; i < 3; ++i) {
      win32::HANDLE unrelated = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
      ASSERT_NE(unrelated, nullptr);
      EXPECT_TRUE(win32::CloseHandle(unrelated));
    }
  }).join();
  // Still held, by this thread only, and counted.
  EXPECT_TRUE(mutex.lock(0));
  EXPECT_EQ(qel::test::runChild({"try-global-lock", n, "0"}), 1);
  std::atomic<bool> other{true};
  std::thread([&] { other = mutex.lock(0); }).join();
  EXPECT_FALSE(other.load());
  EXPECT_FALSE(semaphore.lock(0));
  mutex.unlock();
  mutex.unlock();
  semaphore.unlock();
  EXPECT_EQ(qel::test::runChild({"try-global-lock", n, "0"}), 0);
  EXPECT_TRUE(semaphore.lock(0));
  semaphore.unlock();
}

TEST_F(LockTest, EventAndSemaphoreLocksDoNotCount) {
  QelGlobalLockByEvent event(name("e").c_str());
  QelGlobalLockBySemaphore semaphore(name("s").c_str());
  for (QelLockable* lock :
       {static_cast<QelLockable*>(&event), static_cast<QelLockable*>(&semaphore)}) {
    lock->lock();
    EXPECT_FALSE(lock->lock(0));
    // Any thread may give it back.
    std::thread([&] { lock->unlock(); }).join();
    EXPECT_TRUE(lock->lock(0));
    lock->unlock();
  }
  // An event may be set twice; a semaphore cannot pass its maximum.
  EXPECT_EQ(thrownText([&] { event.unlock(); }), "");
  const std::string text = thrownText([&] { semaphore.unlock(); });
  EXPECT_NE(text.find("> - ReleaseSemaphore: [Win32] "), std::string::npos) << text;
}

TEST_F(LockTest, UnnamedLocksArePrivate) {
  QelGlobalLock a(nullptr);
  QelGlobalLock b(nullptr);
  EXPECT_TRUE(a.lock(0));
  std::atomic<bool> other{false};
  std::thread([&] {
    other = b.lock(0);
    if (other) b.unlock();
  }).join();
  EXPECT_TRUE(other.load());
  a.unlock();
}

TEST_F(LockTest, FailedCreationThrowsWithTheCallName) {
  const std::string tooLong(260 - 7 + 1, 'x');  // one past the limit with "Global\\"
  struct Case {
    const char* call;
    std::function<void()> make;
  } const cases[] = {
      {"CreateMutex", [&] { QelGlobalLock l(tooLong.c_str()); }},
      {"CreateEvent", [&] { QelGlobalLockByEvent l(tooLong.c_str()); }},
      {"CreateSemaphore", [&] { QelGlobalLockBySemaphore l(tooLong.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string text = thrownText(c.make);
    EXPECT_NE(text.find(std::string("> - ") + c.call + ": [Win32] The name or path is too long."),
              std::string::npos)
        << text;
  }
  QelGlobalLock fits(std::string(260 - 7, 'x').c_str());
  // A name of another kind is refused.
  QelGlobalLockByEvent event(name("kind").c_str());
  EXPECT_NE(thrownText([&] { QelGlobalLock l(name("kind").c_str()); }).find("CreateMutex"),
            std::string::npos);
}

TEST_F(LockTest, ScopedLockReportsAFailedUnlockUnlessAlreadyUnwinding) {
  QelGlobalLockBySemaphore semaphore(name("scoped").c_str());
  // Given back early by someone else, so the holder's own unlock fails.
  EXPECT_NE(thrownText([&] {
              QelScopedLock hold(semaphore);
              semaphore.unlock();
            }),
            "");
  EXPECT_TRUE(semaphore.lock(0));
  semaphore.unlock();
  try {
    QelScopedLock hold(semaphore);
    semaphore.unlock();
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");  // the unlock error was dropped, the process lives on
  }
  // The ordinary case: held for the scope, given back at its end.
  {
    QelScopedLock hold(semaphore);
    EXPECT_FALSE(semaphore.lock(0));
  }
  EXPECT_TRUE(semaphore.lock(0));
  semaphore.unlock();
}

}  // namespace
