// Mutexes, events and semaphores: in one process, and across real processes.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

#include <qelutils/objects.h>
#include <qelutils/win32.h>

#include "src/platform/base/settings.h"
#include "src/platform/objects/named_object.h"

#include "support/test_support.h"

namespace {

using namespace win32;
using qel::test::Child;
using qel::test::TempFolderTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives the path of the file that backs a named object, so a test can check for it, plant
// something in its place or scribble on it. Pass the full name with its "Global\" prefix, because
// the prefix is encoded into the file name too.
fs::path objectFile(const std::string& name) {
  return fs::path(detail::objectDir()) / detail::objectFileName(name);
}

class KernelObjectsTest : public TempFolderTest {
 protected:
  // A name of this test's own, so tests never meet each other's objects.
  std::string name(const std::string& suffix) const {
    // The temporary folder's own name is the unique part. Within one test the same suffix gives
    // the same name every time, which lets a test call name("e") again instead of keeping the
    // string.
    return "Global\\" + folder().filename().string() + "." + suffix;
  }
};

TEST(ObjectNameTest, EncodesEveryNameIntoOneFileName) {
  // Letters, digits, '.', '-' and '_' pass through, while other bytes become '%' and two hex
  // digits: '/' turns into %2F and the two UTF-8 bytes C3 A9 into %C3%A9. The percent sign is
  // escaped as well (%25), so a name that already contains "%20" cannot collide with one that
  // contains a space. The "obj." prefix keeps the name "." from meaning the directory itself.
  struct Case {
    const char* name;
    const char* file;
  } const cases[] = {
      {"Global\\qel.log-1_x", "obj.Global%5Cqel.log-1_x"},
      {"../../etc/passwd", "obj...%2F..%2Fetc%2Fpasswd"},
      {".", "obj.."},
      {"a b%", "obj.a%20b%25"},
      {"\xC3\xA9", "obj.%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::objectFileName(c.name), c.file);
  }
  // Long names become a digest that still fits one file name.
  const std::string longName(260, '/');
  // Escaped one by one, 260 slashes would need 780 characters, more than the 255 bytes common
  // Linux file systems allow for one file name.
  const std::string file = detail::objectFileName(longName);
  EXPECT_EQ(file.rfind("obj.~", 0), 0u);
  EXPECT_LT(file.size(), 64u);
  // Both names have 260 characters and differ only in the last, so a file name made from just the
  // start of a long name would fail here.
  EXPECT_NE(file, detail::objectFileName(std::string(259, '/') + "x"));
}

TEST_F(KernelObjectsTest, NameLengthLimitCountsThePrefix) {
  const std::string prefix = "Global\\";
  // The prefix takes 7 characters, which leaves 253 for the filler and makes exactly 260. The
  // filler is '%', which grows to three characters when encoded, so the limit is shown to apply to
  // the name as given and not to its encoded form.
  const std::string fits = prefix + std::string(260 - prefix.size(), '%');
  HANDLE h = CreateMutexA(nullptr, FALSE, fits.c_str());
  ASSERT_NE(h, nullptr) << GetLastError();
  CloseHandle(h);

  const std::string tooLong = fits + "x";
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // One character over the limit. The unit is characters, not bytes: the 260 characters accepted
  // further down already take 520 bytes in UTF-8.
  const std::u16string wide(261, u'\u00e9');
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, wide.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // 260 non-ASCII characters are within the limit, though their file name is a digest.
  const std::u16string wideFits(260, u'\u00e9');
  h = CreateSemaphoreW(nullptr, 1, 1, wideFits.c_str());
  ASSERT_NE(h, nullptr) << GetLastError();
  // Creating the same long name twice must meet the same object, so the digest has to depend on
  // nothing but the name.
  HANDLE again = CreateSemaphoreW(nullptr, 1, 1, wideFits.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);
  CloseHandle(h);
}

TEST_F(KernelObjectsTest, SameNameIsSameObjectAndOneKindOnly) {
  const std::string n = name("m");
  HANDLE first = CreateMutexA(nullptr, FALSE, n.c_str());
  ASSERT_NE(first, nullptr);
  // The last error is part of a successful call's result: it is how a creator tells a new object
  // (ERROR_SUCCESS) from one it merely joined (ERROR_ALREADY_EXISTS). Read it before any other
  // call can replace it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexA(nullptr, TRUE, n.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, n.c_str());
  ASSERT_NE(opened, nullptr);
  // The initial-owner request does not apply to an existing mutex: nobody owns it.
  EXPECT_FALSE(ReleaseMutex(second));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // Owned through one handle, owned through all of them.
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(opened));

  // Mutexes, events, semaphores and mappings share one set of names. A name held by a mutex is
  // refused to the other kinds, with a null handle, instead of being joined or replaced.
  for (HANDLE h :
       {CreateEventA(nullptr, TRUE, FALSE, n.c_str()), CreateSemaphoreA(nullptr, 1, 1, n.c_str()),
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, n.c_str())}) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, n.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The file lives exactly as long as the object has a handle: it survives the first two closes
  // and goes with the third, after which the name counts as not found.
  const fs::path file = objectFile(n);
  EXPECT_TRUE(fs::exists(file));
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_TRUE(fs::exists(file));
  CloseHandle(opened);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, n.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KernelObjectsTest, ThreadsOpeningOneNameAtOnceShareOneObject) {
  const std::string n = name("race");
  std::vector<HANDLE> handles(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector was given its full size beforehand, so
  // the captured references stay valid while the threads run.
  for (HANDLE& h : handles)
    threads.emplace_back([&h, &n] { h = CreateMutexA(nullptr, FALSE, n.c_str()); });
  for (auto& t : threads) t.join();
  // Taken through one handle, the mutex is ours through every other (it counts).
  for (HANDLE h : handles) ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  for (HANDLE h : handles) EXPECT_TRUE(ReleaseMutex(h));
  // Eight waits were balanced by eight releases, so a ninth finds the mutex unowned.
  EXPECT_FALSE(ReleaseMutex(handles[0]));
  for (HANDLE h : handles) CloseHandle(h);
  EXPECT_FALSE(fs::exists(objectFile(n)));
}

TEST_F(KernelObjectsTest, ObjectFilesAreForEveryUserWhateverTheUmask) {
  // This mask would cut a requested mode of 0666 down to 0600. The umask belongs to the whole
  // process, so it is put back right after the creation, before an assertion can leave the test
  // early.
  const mode_t old = umask(077);
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, name("e").c_str());
  umask(old);
  ASSERT_NE(h, nullptr);
  struct stat st {};
  // lstat does not follow links, so the regular-file check below looks at the entry itself and not
  // at something it points to.
  ASSERT_EQ(lstat(objectFile(name("e")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  CloseHandle(h);
}

TEST_F(KernelObjectsTest, ASymlinkInPlaceOfAnObjectIsNotFollowed) {
  const fs::path target = path("target");
  // The target is large and uniform so that either kind of damage through the link shows up in the
  // comparison: a changed length or an object record written over the first bytes.
  qel::test::writeBytes(target, std::vector<std::uint8_t>(100000, 0x41));
  fs::create_symlink(target, objectFile(name("link")));
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name("link").c_str()), nullptr);
  EXPECT_EQ(qel::test::readBytes(target), std::vector<std::uint8_t>(100000, 0x41));
  // Removes the link and leaves its target alone. The refused call is expected to leave the link
  // in place, so the test clears it away itself.
  fs::remove(objectFile(name("link")));
}

TEST_F(KernelObjectsTest, MutexIsRecursiveAndOwnedByAThread) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    // The temporary string behind c_str() lives until the end of this full expression, which is
    // long enough for the call.
    HANDLE m = CreateMutexA(nullptr, TRUE, named ? name("r").c_str() : nullptr);
    ASSERT_NE(m, nullptr);
    // The creation with initial ownership counted as one and this wait makes it two. That is why
    // two releases succeed further down and the third fails with ERROR_NOT_OWNER.
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    std::atomic<DWORD> other{0};
    std::atomic<BOOL> released{TRUE};
    // Ownership belongs to the thread, not to the process or the handle. Another thread using the
    // same handle must time out, and its release must fail without lowering the owner's count.
    std::thread([&] {
      other = WaitForSingleObject(m, 50);
      released = ReleaseMutex(m);
    }).join();
    EXPECT_EQ(other.load(), WAIT_TIMEOUT);
    EXPECT_FALSE(released.load());
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] { other = WaitForSingleObject(m, 1000); }).join();
    // That thread ended owning it: the next waiter is told it was abandoned, then owns it.
    EXPECT_EQ(other.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    // Abandonment is reported once. After the new owner has released the mutex, the next wait is
    // an ordinary success.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

TEST_F(KernelObjectsTest, WaitsEndOnTimeOnTheMonotonicClock) {
  // Created owned by this thread, so a wait made here would succeed at once as a recursive one.
  // The loop therefore waits from a separate thread, for which all three objects stay unavailable.
  HANDLE m = CreateMutexA(nullptr, TRUE, name("t").c_str());
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  for (HANDLE h : {m, e, s}) {
    std::atomic<DWORD> result{0};
    const auto start = Clock::now();
    std::thread([&] { result = WaitForSingleObject(h, 300); }).join();
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    // The lower bound allows 10 ms of slack on a 300 ms wait. The upper one is generous, so a busy
    // machine does not fail the test, yet a wait that hangs still does.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(3));
  }
  // 4000 stands for a handle value that nobody opened here. The wait must report a failure, which
  // is distinct from a timeout even when the timeout is zero.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(std::uintptr_t{4000}), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {m, e, s}) CloseHandle(h);
}

TEST_F(KernelObjectsTest, EventsResetByHandOrByTheirWaiter) {
  // Manual reset, signalled from the start: a successful wait does not consume the signal, so a
  // second one succeeds too and only ResetEvent ends it.
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  HANDLE autoReset = CreateEventA(nullptr, FALSE, FALSE, name("auto").c_str());
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
  std::atomic<DWORD> woken{WAIT_FAILED};
  std::thread waiter([&] { woken = WaitForSingleObject(autoReset, 5000); });
  // Gives the waiter time to block first. The outcome does not depend on it: if the thread is
  // late, the event stays set until its wait consumes the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(SetEvent(autoReset));
  waiter.join();
  EXPECT_EQ(woken.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);  // the waiter reset it
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(std::uintptr_t{4000})));
  CloseHandle(manual);
  CloseHandle(autoReset);
}

TEST_F(KernelObjectsTest, SemaphoreCountsUpToItsMaximum) {
  // The initial count must lie between zero and the maximum, so 3 of 2 is refused here and -1 just
  // below.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateSemaphoreA(nullptr, -1, 2, nullptr), nullptr);
  HANDLE s = CreateSemaphoreA(nullptr, 1, 2, name("s").c_str());
  ASSERT_NE(s, nullptr);
  LONG previous = -1;
  // The count goes from 1 to 2 and the call reports the value before the change. One more would
  // make 3 and is refused without altering anything, which is why exactly two of the three waits
  // below succeed.
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // The count is 0 here and a release is all or nothing: adding 3 is refused outright, not cut
  // down to the maximum of 2. The next call proves it by still finding a previous count of 0.
  EXPECT_FALSE(ReleaseSemaphore(s, 3, nullptr));
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  CloseHandle(s);
}

// ---- Across processes -----------------------------------------------------------------------

TEST_F(KernelObjectsTest, MutexHeldInAnotherProcessAndTakenOverWhenItsHolderIsKilled) {
  const std::string n = name("held");
  HANDLE m = CreateMutexA(nullptr, FALSE, n.c_str());
  ASSERT_NE(m, nullptr);
  {
    // First round, an orderly handover: once the child is ready it holds the mutex, and it gives
    // it up only when told to. The child stays alive until after the mutex has changed hands, so
    // the result must be a plain success and not an abandonment.
    Child holder({"hold-mutex", n});
    ASSERT_TRUE(holder.waitReady());
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    holder.send("release");
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    holder.send("exit");
    EXPECT_EQ(holder.wait(), 0);
  }
  // Second round: this child is never told to release and dies as the owner.
  Child holder({"hold-mutex", n});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_TIMEOUT);
  holder.kill(SIGKILL);
  // Death by a signal is reported as 128 plus the signal number, so 137 for SIGKILL. Waiting for
  // the child also makes sure it is gone before the mutex is tried with a zero timeout.
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  const auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive: we own it now
  // Two releases for two waits: the abandoned result above gave ownership just as a normal success
  // does.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST_F(KernelObjectsTest, AWaiterSeesItsOwnerDieWhileWaiting) {
  const std::string n = name("dies");
  Child holder({"hold-mutex", n});
  ASSERT_TRUE(holder.waitReady());
  // The child creates the object, so opening it works only after the child has reported ready.
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, n.c_str());
  ASSERT_NE(m, nullptr);
  std::atomic<DWORD> result{0};
  std::thread waiter([&] { result = WaitForSingleObject(m, 10000); });
  // The holder must die while the thread is already blocked, which is a different case from
  // finding a dead owner on arrival.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto killed = Clock::now();
  holder.kill(SIGKILL);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_ABANDONED);
  // The bound is far below the 10 second timeout, so the owner's death itself has to end the wait.
  EXPECT_LT(Clock::now() - killed, std::chrono::seconds(2));
  CloseHandle(m);
}

TEST_F(KernelObjectsTest, AutoResetEventWakesOneProcessPerSignal) {
  const std::string n = name("ev");
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, n.c_str());
  ASSERT_NE(e, nullptr);
  Child a({"wait-event", n, "10000"});
  Child b({"wait-event", n, "10000"});
  ASSERT_TRUE(a.waitReady());
  ASSERT_TRUE(b.waitReady());
  // The first ready line comes before the child's wait, so both children get a moment to block
  // before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(SetEvent(e));
  // Exactly one of them wakes (and says so with a second ready line).
  int woke = -1;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (woke < 0 && Clock::now() < until) {
    // Polls the two children in turn with short timeouts, because either may be the one that wakes
    // and a long wait on one would hide the other.
    if (a.waitReady(std::chrono::milliseconds(10))) {
      woke = 0;
    } else if (b.waitReady(std::chrono::milliseconds(10))) {
      woke = 1;
    }
  }
  ASSERT_GE(woke, 0);
  Child& other = woke == 0 ? b : a;
  EXPECT_FALSE(other.waitReady(std::chrono::milliseconds(300))) << "both woke";
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // the waker reset it
  ASSERT_TRUE(SetEvent(e));
  // The second signal must reach the child that was passed over. Both then exit with 0, and the
  // final wait shows that no signal is left.
  EXPECT_TRUE(other.waitReady(std::chrono::seconds(5)));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(KernelObjectsTest, EventSignalReachesAnotherProcess) {
  const std::string n = name("ev2");
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, n.c_str());
  Child waiter({"wait-event", n, "10000"});
  ASSERT_TRUE(waiter.waitReady());
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(waiter.wait(std::chrono::seconds(5)), 0);
  Child late({"wait-event", n, "0"});
  EXPECT_EQ(late.wait(std::chrono::seconds(5)), 0);  // manual reset stays signalled
  CloseHandle(e);
}

TEST_F(KernelObjectsTest, BoundedSemaphoreAcrossProcesses) {
  const std::string n = name("sem");
  HANDLE s = CreateSemaphoreA(nullptr, 2, 2, n.c_str());
  ASSERT_NE(s, nullptr);
  // The child takes both units and ends. Unlike a mutex, a semaphore has no owner, so units taken
  // by a finished process stay taken and the wait below times out. This handle keeps the object
  // alive in between.
  EXPECT_EQ(qel::test::runChild({"take-semaphore", n, "2"}), 0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseSemaphore(s, 3, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  // Puts back one unit, just enough for the next child, which asks for one.
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(qel::test::runChild({"take-semaphore", n, "1"}), 0);
  CloseHandle(s);
}

TEST_F(KernelObjectsTest, ObjectIsGoneAfterItsLastHolderWasKilled) {
  for (const char* kind : {"mutex", "event", "semaphore", "mapping"}) {
    SCOPED_TRACE(kind);
    const std::string n = name(std::string("gone-") + kind);
    // This process opens no handle of its own, so the child is the only holder and its death
    // leaves the object without any.
    Child holder({"hold-object", kind, n});
    ASSERT_TRUE(holder.waitReady());
    ASSERT_TRUE(fs::exists(objectFile(n)));
    // SIGKILL leaves the child no chance to clean up, so its file stays behind. Waiting for the
    // child afterwards ensures that it has really ended before the name is tried.
    holder.kill(SIGKILL);
    holder.wait();
    // Nothing is left to open; the dead object's file is cleared away by the attempt.
    HANDLE h = std::string(kind) == "mutex"   ? OpenMutexA(SYNCHRONIZE, FALSE, n.c_str())
               : std::string(kind) == "event" ? OpenEventA(SYNCHRONIZE, FALSE, n.c_str())
               : std::string(kind) == "semaphore"
                   ? OpenSemaphoreA(SYNCHRONIZE, FALSE, n.c_str())
                   : OpenFileMappingA(FILE_MAP_READ, FALSE, n.c_str());
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(objectFile(n)));
  }
  // A creator finding a dead one makes a fresh object, not an existing one.
  const std::string n = name("renewed");
  Child holder({"hold-object", "event", n});
  ASSERT_TRUE(holder.waitReady());
  holder.kill(SIGKILL);
  holder.wait();
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, n.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  CloseHandle(h);
}

TEST_F(KernelObjectsTest, HoldersAreCountedByTheirLocks) {
  const std::string n = name("count");
  HANDLE h = CreateMutexA(nullptr, FALSE, n.c_str());
  Child a({"hold-object", "mutex", n});
  Child b({"hold-object", "mutex", n});
  ASSERT_TRUE(a.waitReady());
  ASSERT_TRUE(b.waitReady());
  // Returns the number of holders listed for this name, or -1 when the object is not listed at
  // all, which is a different answer from zero.
  auto holders = [&]() -> int {
    for (const auto& o : detail::listSharedObjects()) {
      if (o.name == n) {
        EXPECT_EQ(o.kind, "mutex");
        return static_cast<int>(o.holders);
      }
    }
    return -1;
  };
  // This process and two children make three. Each way of leaving then takes off one: a kill, a
  // closed handle and, last, an orderly exit, after which the object is no longer listed.
  EXPECT_EQ(holders(), 3);
  a.kill(SIGKILL);
  a.wait();
  EXPECT_EQ(holders(), 2);
  CloseHandle(h);
  EXPECT_EQ(holders(), 1);
  b.send("exit");
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(holders(), -1);
}

TEST_F(KernelObjectsTest, UnprivilegedUserUsesWhatRootMade) {
  // Only root may switch to another user, so the test is skipped for anybody else.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  const std::string n = name("shared");
  // Created owned, so the child cannot get past the mutex until it is released below.
  HANDLE m = CreateMutexA(nullptr, TRUE, n.c_str());
  HANDLE s = CreateSemaphoreA(nullptr, 1, 1, (n + "-sem").c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_NE(s, nullptr);
  Child child({"as-nobody", n});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(ReleaseMutex(m));  // the child waits for it meanwhile
  EXPECT_EQ(child.wait(std::chrono::seconds(15)), 0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);  // released back by the child
  CloseHandle(m);
  CloseHandle(s);
}

TEST_F(KernelObjectsTest, GarbageWrittenIntoAnObjectUpsetsOnlyThatObject) {
  const std::string n = name("junk");
  HANDLE m = CreateMutexA(nullptr, FALSE, n.c_str());
  HANDLE e = CreateEventA(nullptr, FALSE, TRUE, (n + "e").c_str());
  HANDLE s = CreateSemaphoreA(nullptr, 1, 5, (n + "s").c_str());
  HANDLE bystander = CreateMutexA(nullptr, FALSE, name("bystander").c_str());
  ASSERT_TRUE(m && e && s && bystander);
  Child scribblers[] = {Child({"scribble", objectFile(n).string(), "1500"}),
                        Child({"scribble", objectFile(n + "e").string(), "1500"}),
                        Child({"scribble", objectFile(n + "s").string(), "1500"})};
  for (Child& c : scribblers) ASSERT_TRUE(c.waitReady());
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) {
    for (HANDLE h : {m, e, s}) {
      // The short timeout keeps the loop moving even if the junk makes an object look taken. Any
      // regular outcome is accepted, since the state is being overwritten, but WAIT_FAILED is not.
      const DWORD r = WaitForSingleObject(h, 20);
      EXPECT_TRUE(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED || r == WAIT_TIMEOUT) << r;
    }
    // The results are ignored on purpose: with a garbled owner or count these calls may fail, and
    // the test only asks that they return.
    ReleaseMutex(m);
    SetEvent(e);
    ReleaseSemaphore(s, 1, nullptr);
  }
  for (Child& c : scribblers) EXPECT_EQ(c.wait(), 0);
  // A new opener is refused an object whose file no longer makes sense, or joins it.
  HANDLE again = CreateMutexA(nullptr, FALSE, n.c_str());
  EXPECT_TRUE(again != nullptr || GetLastError() == ERROR_INVALID_HANDLE);
  if (again != nullptr) CloseHandle(again);
  // The other lock never noticed.
  EXPECT_EQ(WaitForSingleObject(bystander, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(bystander));
  for (HANDLE h : {m, e, s, bystander}) CloseHandle(h);
}

}  // namespace

namespace qel::test {
namespace {

// An object of another layout version (crafted here: the record's magic with version 2) is
// never joined while anybody holds a lock in it: every call on the name fails with
// ERROR_REVISION_MISMATCH and the file stays as it is; `qel objects` names its version; once
// nobody holds it, it is renewed as this version's object.
TEST_F(KernelObjectsTest, ObjectOfAnotherVersionIsRefusedWhileHeld) {
  const std::string name = "Global\\qel-other-version";
  const fs::path file = fs::path(win32::detail::objectDir()) / win32::detail::objectFileName(name);
  // Zeroed space for everything that precedes the object's data. Only the first 12 bytes, three
  // 32-bit words, are filled in.
  std::vector<std::uint8_t> record(win32::detail::kDataOffset);
  const std::uint32_t head[3] = {win32::detail::kObjectMagic, 1, 2};  // magic, mutex, version 2
  std::memcpy(record.data(), head, sizeof head);
  writeBytes(file, record);
  Child holder({"plant-and-hold", file.string(), std::to_string((1LL << 40) + 7), "w"});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_REVISION_MISMATCH);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_REVISION_MISMATCH);
  // The name belongs to a mutex record, yet asking for a mapping gives the version error and not
  // ERROR_INVALID_HANDLE: the version is judged before the kind.
  EXPECT_EQ(
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()),
      nullptr);
  EXPECT_EQ(GetLastError(), ERROR_REVISION_MISMATCH);
  EXPECT_EQ(readBytes(file), record);
  std::string kind;
  // If the object is not listed, the string stays empty and the comparison below fails.
  for (const QelObjectInfo& o : qelListObjects()) {
    if (o.name == name) kind = o.kind;
  }
  EXPECT_EQ(kind, "version 2");
  holder.send("");
  EXPECT_EQ(holder.wait(), 0);
  HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  // Success instead of ERROR_ALREADY_EXISTS shows that the old record was replaced, not joined.
  // The wait then finds the new mutex free.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

}  // namespace
}  // namespace qel::test
