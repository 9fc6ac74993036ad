// Reader/writer locks across real processes, for both kinds, and what each does when a holder
// is killed.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/mmap.h>
#include <qelutils/rwlock.h>

#include "support/test_support.h"

namespace {

using qel::test::Child;
using qel::test::runChild;
using Clock = std::chrono::steady_clock;

std::int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Both kinds, through one interface: a lock file's path or a base name of named objects.
class RWLockTest : public qel::test::TempFolderTest,
                   public ::testing::WithParamInterface<const char*> {
 protected:
  std::string kind() const { return GetParam(); }
  std::string name() const {
    if (kind() == "file") return path("lock").string();
    return folder().filename().string() + ".rw";
  }
  std::unique_ptr<QelRWLock> make() const {
    if (kind() == "file") return std::make_unique<QelRWLockByFile>(name().c_str());
    return std::make_unique<QelRWLockBySharedMemory>(name().c_str());
  }
  // A child that holds one side until told to let go (or killed).
  std::unique_ptr<Child> holder(const char* side) const {
    auto child =
        std::make_unique<Child>(std::vector<std::string>{"rwlock", kind(), name(), side, "hold"});
    EXPECT_TRUE(child->waitReady());
    return child;
  }
  // What a child's lock(ms) of one side gives: 0 taken, 1 timed out.
  int tryIn(const char* side, int ms = 0) const {
    return runChild({"rwlock", kind(), name(), side, "try", std::to_string(ms)});
  }
};

TEST_P(RWLockTest, ReadersShareAndAWriterIsAlone) {
  auto lock = make();
  auto r1 = holder("read");
  auto r2 = holder("read");
  auto r3 = holder("read");
  EXPECT_TRUE(lock->getReadLock().lock(0));  // one more reader, in this process
  lock->getReadLock().unlock();
  EXPECT_EQ(tryIn("write"), 1);
  EXPECT_FALSE(lock->getWriteLock().lock(0));
  r1->send("go");
  r2->send("go");
  EXPECT_EQ(r1->wait(), 0);
  EXPECT_EQ(r2->wait(), 0);
  EXPECT_FALSE(lock->getWriteLock().lock(0));  // one reader is still in
  r3->send("go");
  EXPECT_EQ(r3->wait(), 0);
  ASSERT_TRUE(lock->getWriteLock().lock(0));
  EXPECT_EQ(tryIn("read"), 1);
  EXPECT_EQ(tryIn("write"), 1);
  lock->getWriteLock().unlock();
  EXPECT_EQ(tryIn("read"), 0);
  EXPECT_EQ(tryIn("write"), 0);
}

TEST_P(RWLockTest, AWriterInAnotherProcessKeepsReadersOutUntilItLeaves) {
  auto lock = make();
  auto w = holder("write");
  EXPECT_FALSE(lock->getReadLock().lock(0));
  EXPECT_FALSE(lock->getWriteLock().lock(0));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    w->send("go");
  });
  const auto start = Clock::now();
  lock->getReadLock().lock();  // no limit: waits for the writer
  EXPECT_GE(msSince(start), 100);
  release.join();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(tryIn("write"), 1);
  lock->getReadLock().unlock();
  EXPECT_EQ(tryIn("write"), 0);
}

TEST_P(RWLockTest, AReaderInAnotherProcessKeepsAWriterWaitingUntilItLeaves) {
  auto lock = make();
  for (const std::uint32_t limit : {5000u, 0xFFFFFFFFu}) {  // and no limit
    SCOPED_TRACE(limit);
    auto r = holder("read");
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      r->send("go");
    });
    const auto start = Clock::now();
    EXPECT_TRUE(lock->getWriteLock().lock(limit));  // waits for the reader, then gets in
    EXPECT_GE(msSince(start), 100);
    release.join();
    EXPECT_EQ(r->wait(), 0);
    EXPECT_EQ(tryIn("read"), 1);
    lock->getWriteLock().unlock();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RWLockTest, ::testing::Values("file", "shm"));

// ---- The file kind ----

class RWLockByFileTest : public qel::test::TempFolderTest {
 protected:
  std::string lockPath() const { return path("lock").string(); }
  int tryIn(const char* side, int ms = 0) const {
    return runChild({"rwlock", "file", lockPath(), side, "try", std::to_string(ms)});
  }
};

TEST_F(RWLockByFileTest, AKilledHolderLetsGoAtOnce) {
  QelRWLockByFile lock(lockPath().c_str());
  for (const char* side : {"read", "write"}) {
    SCOPED_TRACE(side);
    Child c({"rwlock", "file", lockPath(), side, "hold"});
    ASSERT_TRUE(c.waitReady());
    EXPECT_FALSE(lock.getWriteLock().lock(0));
    c.kill(SIGKILL);
    EXPECT_EQ(c.wait(), 128 + SIGKILL);
    EXPECT_TRUE(lock.getWriteLock().lock(0));
    lock.getWriteLock().unlock();
    EXPECT_TRUE(lock.getReadLock().lock(0));
    lock.getReadLock().unlock();
  }
}

TEST_F(RWLockByFileTest, WaitsAreCountedInSleepsOf100Ms) {
  Child w({"rwlock", "file", lockPath(), "write", "hold"});
  ASSERT_TRUE(w.waitReady());
  QelRWLockByFile lock(lockPath().c_str());
  auto start = Clock::now();
  EXPECT_FALSE(lock.getReadLock().lock(0));
  EXPECT_LT(msSince(start), 90);  // one attempt, no sleep
  start = Clock::now();
  EXPECT_FALSE(lock.getReadLock().lock(250));  // attempts at 0, 100, 200 and 250 ms
  const auto waited = msSince(start);
  EXPECT_GE(waited, 245);
  EXPECT_LT(waited, 1500);  // a loaded machine may sleep longer, never shorter
  w.send("go");
  EXPECT_EQ(w.wait(), 0);
}

TEST_F(RWLockByFileTest, HoldsCountPerObjectAndExtraUnlocksAreIgnored) {
  QelRWLockByFile lock(lockPath().c_str());
  QelLockable& read = lock.getReadLock();
  read.unlock();  // not held: nothing
  ASSERT_TRUE(read.lock(0));
  ASSERT_TRUE(read.lock(0));  // this object already holds it: counted
  read.unlock();
  EXPECT_EQ(tryIn("write"), 1);  // still open
  read.unlock();
  EXPECT_EQ(tryIn("write"), 0);
  read.unlock();  // one too many: ignored, the count does not wrap
  EXPECT_EQ(tryIn("write"), 0);
  // Unlocks racing each other and the last real one: still nothing wraps.
  ASSERT_TRUE(read.lock(0));
  std::vector<std::thread> racers;
  for (int i = 0; i < 4; ++i) racers.emplace_back([&] { read.unlock(); });
  for (auto& r : racers) r.join();
  EXPECT_EQ(tryIn("write"), 0);
  ASSERT_TRUE(read.lock(0));
  EXPECT_EQ(tryIn("write"), 1);
  read.unlock();
  EXPECT_TRUE(std::filesystem::is_regular_file(lockPath()));  // made, and left in place
}

TEST_F(RWLockByFileTest, FailuresOtherThanAHeldFileThrowCode22AtOnce) {
  QELExceptionImpl::SilentMode quiet;
  const std::string other = path("elsewhere").string();
  std::filesystem::create_symlink(other, path("dangling"));
  qel::test::writeBytes(path("target"), {1, 2, 3});
  std::filesystem::create_symlink(path("target"), path("planted"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
  for (const std::string& p :
       {path("missing/lock").string(), path("dangling").string(), path("planted").string(),
        path("fifo").string(), folder().string()}) {
    SCOPED_TRACE(p);
    QelRWLockByFile lock(p.c_str());
    for (QelLockable* side : {&lock.getReadLock(), &lock.getWriteLock()}) {
      const auto start = Clock::now();
      try {
        side->lock(5000);
        ADD_FAILURE() << "no exception";
      } catch (const QELExceptionImpl& e) {
        EXPECT_EQ(e.code(), QelError::Open);
        EXPECT_NE(std::string(e.what()).find(p + ": [Win32] "), std::string::npos) << e.what();
      }
      EXPECT_LT(msSince(start), 90);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(other));  // never created through the link
  EXPECT_EQ(qel::test::readBytes(path("target")), (std::vector<std::uint8_t>{1, 2, 3}));
}

// ---- The shared-memory kind ----

class RWLockBySharedMemoryTest : public qel::test::TempFolderTest {
 protected:
  std::string name() const { return folder().filename().string() + ".rw"; }
  std::unique_ptr<Child> holder(const char* side) const {
    auto child =
        std::make_unique<Child>(std::vector<std::string>{"rwlock", "shm", name(), side, "hold"});
    EXPECT_TRUE(child->waitReady());
    return child;
  }
  int tryIn(const char* side, int ms = 0) const {
    return runChild({"rwlock", "shm", name(), side, "try", std::to_string(ms)});
  }
  // The readers counted in the shared block, over all processes: its third word, less the
  // writer bit.
  std::uint32_t readers() const {
    bool created = false;
    QelMmap block(24, (name() + "_DATA_LOCK").c_str(), created);
    return static_cast<const std::uint32_t*>(block.data())[2] & 0x7FFFFFFF;
  }
};

TEST_F(RWLockBySharedMemoryTest, TheCountFollowsTheReadersOfAllProcesses) {
  QelRWLockBySharedMemory lock(name().c_str());
  EXPECT_EQ(readers(), 0u);
  auto r1 = holder("read");
  auto r2 = holder("read");
  EXPECT_EQ(readers(), 2u);
  r1->send("go");
  r2->send("go");
  EXPECT_EQ(r1->wait(), 0);
  EXPECT_EQ(r2->wait(), 0);
  EXPECT_EQ(readers(), 0u);
  ASSERT_TRUE(lock.getWriteLock().lock(0));
  EXPECT_EQ(tryIn("read"), 1);
  EXPECT_EQ(readers(), 0u);  // a reader that timed out left no trace
  lock.getWriteLock().unlock();
}

TEST_F(RWLockBySharedMemoryTest, UnmatchedUnlocksDoNothing) {
  QelRWLockBySharedMemory lock(name().c_str());
  lock.getReadLock().unlock();  // at 0: no wrap to 0xFFFFFFFF
  lock.getWriteLock().unlock();
  EXPECT_EQ(readers(), 0u);
  ASSERT_TRUE(lock.getWriteLock().lock(0));
  EXPECT_EQ(tryIn("read"), 1);  // the count did not let a reader skip the writer
  lock.getWriteLock().unlock();
  lock.getWriteLock().unlock();  // once more: the data lock is not given twice
  auto r = holder("read");
  lock.getReadLock().unlock();  // another process's reader is not this object's to release
  lock.getWriteLock().unlock();
  EXPECT_EQ(readers(), 1u);
  EXPECT_FALSE(lock.getWriteLock().lock(0));
  EXPECT_EQ(tryIn("write"), 1);
  r->send("go");
  EXPECT_EQ(r->wait(), 0);
  EXPECT_TRUE(lock.getWriteLock().lock(0));
  lock.getWriteLock().unlock();
}

// A reader killed while it holds: its count stays while the lock is open anywhere, so writers
// wait, readers still come and go, and a writer never gets in beside a reader. Closed by every
// process, the lock starts again free.
TEST_F(RWLockBySharedMemoryTest, AKilledReaderNeverLetsAWriterInBesideAReader) {
  auto lock = std::make_unique<QelRWLockBySharedMemory>(name().c_str());
  auto r = holder("read");
  r->kill(SIGKILL);
  EXPECT_EQ(r->wait(), 128 + SIGKILL);
  EXPECT_EQ(readers(), 1u);
  EXPECT_FALSE(lock->getWriteLock().lock(0));
  ASSERT_TRUE(lock->getReadLock().lock(0));
  EXPECT_EQ(tryIn("write"), 1);
  lock->getReadLock().unlock();
  EXPECT_EQ(tryIn("write"), 1);  // what the killed reader costs
  EXPECT_EQ(tryIn("read"), 0);
  lock.reset();  // the last holder closes it
  lock = std::make_unique<QelRWLockBySharedMemory>(name().c_str());
  EXPECT_EQ(readers(), 0u);
  ASSERT_TRUE(lock->getWriteLock().lock(0));
  EXPECT_EQ(tryIn("read"), 1);
  lock->getWriteLock().unlock();
  EXPECT_EQ(tryIn("read"), 0);
}

TEST_F(RWLockBySharedMemoryTest, AKilledWriterKeepsEveryoneOutUntilTheLockIsClosed) {
  auto lock = std::make_unique<QelRWLockBySharedMemory>(name().c_str());
  auto w = holder("write");
  w->kill(SIGKILL);
  EXPECT_EQ(w->wait(), 128 + SIGKILL);
  EXPECT_FALSE(lock->getReadLock().lock(0));
  EXPECT_FALSE(lock->getWriteLock().lock(0));
  EXPECT_EQ(readers(), 0u);
  lock.reset();
  lock = std::make_unique<QelRWLockBySharedMemory>(name().c_str());
  ASSERT_TRUE(lock->getReadLock().lock(0));
  EXPECT_EQ(tryIn("write"), 1);
  lock->getReadLock().unlock();
  EXPECT_EQ(tryIn("write"), 0);
}

// Two library versions on one machine (an upgrade while programs run) never share a lock they
// read differently: a name whose block is of another layout, or whose data lock is the first
// layout's semaphore, is refused with code 2, and what was there is left as it was.
TEST_F(RWLockBySharedMemoryTest, ALockOfAnotherLayoutIsRefused) {
  struct Case {
    const char* what;
    std::uint32_t magic;
    std::uint32_t version;
  };
  for (const Case c : {Case{"a later version", 0x4C575251, 3}, Case{"not a lock", 0x12345678, 2}}) {
    SCOPED_TRACE(c.what);
    const std::string other = name() + c.what;
    bool created = false;
    QelMmap block(24, (other + "_DATA_LOCK").c_str(), created);
    auto* words = static_cast<std::uint32_t*>(block.data());
    words[0] = c.magic;
    words[1] = c.version;
    words[2] = 0x80000000;
    const auto [code, text] =
        qel::test::thrown([&] { QelRWLockBySharedMemory lock(other.c_str()); });
    EXPECT_EQ(code, QelError::System);
    EXPECT_NE(text.find("another library version"), std::string::npos) << text;
    EXPECT_EQ(words[1], c.version);
    EXPECT_EQ(words[2], 0x80000000u);
  }
  // The first layout, held by a process of that version: a semaphore, a count, an access lock.
  Child old({"hold-first-layout", name()});
  ASSERT_TRUE(old.waitReady());
  const auto [code, text] =
      qel::test::thrown([&] { QelRWLockBySharedMemory lock(name().c_str()); });
  EXPECT_EQ(code, QelError::System);
  EXPECT_NE(text.find("layout 1"), std::string::npos) << text;
  old.send("go");
  EXPECT_EQ(old.wait(), 0);
  // And that version meets this one's block where it looks for its semaphore: it fails too.
  QelRWLockBySharedMemory lock(name().c_str());
  EXPECT_EQ(qel::test::thrown([&] {
              QelGlobalLockBySemaphore data((name() + "_DATA_LOCK").c_str());
            }).first,
            QelError::System);
}

// Writers and readers at full speed: a reader never sees a writer's half-done change, no writer
// another's, and timed waits that give up leave nothing behind. The threads share one lock
// object: ThreadSanitizer cannot see the order one block gives through two views of it.
TEST_F(RWLockBySharedMemoryTest, ContendingThreadsStillExclude) {
  constexpr int kRounds = 50000;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::atomic<int> torn{0};
  std::atomic<std::uint64_t> writes{0};
  QelRWLockBySharedMemory lock(name().c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      const bool writer = t < 2;
      QelLockable& side = writer ? lock.getWriteLock() : lock.getReadLock();
      for (int i = 0; i < kRounds; ++i) {
        // Every eighth round a timed wait, which may give up.
        if (i % 8 == 0 ? !side.lock(1) : (side.lock(), false)) continue;
        if (writer) {
          ++first;
          ++second;
          writes.fetch_add(1, std::memory_order_relaxed);
        } else if (first != second) {
          ++torn;
        }
        side.unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, writes.load());  // no writer's change lost to another's
  EXPECT_EQ(second, writes.load());
  EXPECT_EQ(readers(), 0u);
  EXPECT_TRUE(lock.getWriteLock().lock(0));
  lock.getWriteLock().unlock();
}

TEST_F(RWLockBySharedMemoryTest, ANullNameIsPrivate) {
  QelRWLockBySharedMemory a(nullptr);
  QelRWLockBySharedMemory b(nullptr);
  ASSERT_TRUE(a.getWriteLock().lock(0));
  EXPECT_TRUE(b.getWriteLock().lock(0));
  EXPECT_FALSE(a.getReadLock().lock(0));
  b.getWriteLock().unlock();
  a.getWriteLock().unlock();
}

}  // namespace
