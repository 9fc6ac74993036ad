// The worker thread: requests handed over, results and failures carried back, stopping.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <qelutils/exception.h>
#include <qelutils/win32.h>
#include <qelutils/worker.h>

#include "src/foundation/throw.h"

namespace {

using namespace std::chrono_literals;

// Doubles the number it is given, and remembers where it ran.
class Doubler : public QelWorker {
 public:
  ~Doubler() override { stop(); }
  std::atomic<int> runs{0};
  std::atomic<std::uint32_t> thread{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> mostInFlight{0};
  std::chrono::milliseconds pause{0};

 protected:
  void* run(void* argument) override {
    ++runs;
    thread = win32::GetCurrentThreadId();
    const int now = ++inFlight;
    if (now > mostInFlight) mostInFlight = now;
    std::this_thread::sleep_for(pause);
    --inFlight;
    const auto n = reinterpret_cast<std::intptr_t>(argument);
    if (n == 14) qel::detail::qelThrow(QelError::InvalidData, "fourteen is refused");
    if (n == 15) throw std::runtime_error("fifteen");
    if (n == 16) return call(argument);  // never allowed: its own worker
    return reinterpret_cast<void*>(n * 2);
  }
};

void* number(std::intptr_t n) { return reinterpret_cast<void*>(n); }
std::intptr_t value(void* p) { return reinterpret_cast<std::intptr_t>(p); }

TEST(WorkerTest, DestroyedWithoutCallNeverRuns) {
  auto* worker = new Doubler;
  delete worker;  // starts the thread and stops it at once; returns
  SUCCEED();
}

TEST(WorkerTest, CallRunsOnTheWorkerThreadAndReturnsItsResult) {
  Doubler worker;
  EXPECT_EQ(value(worker.call(number(21))), 42);
  const std::uint32_t first = worker.thread;
  EXPECT_NE(first, win32::GetCurrentThreadId());
  EXPECT_EQ(value(worker.call(number(5))), 10);
  EXPECT_EQ(worker.thread.load(), first);
  EXPECT_EQ(worker.runs.load(), 2);
}

TEST(WorkerTest, FailuresComeBackAndTheNextCallWorks) {
  Doubler worker;
  QELExceptionImpl::SilentMode quiet;
  try {
    worker.call(number(14));
    FAIL() << "no exception";
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), QelError::InvalidData);
    EXPECT_NE(std::string(e.what()).find(" - fourteen is refused"), std::string::npos) << e.what();
  }
  EXPECT_EQ(value(worker.call(number(3))), 6);
  // Other exceptions come back as they were thrown.
  EXPECT_THROW(worker.call(number(15)), std::runtime_error);
  // A call from the work on its own worker would wait for itself: it is refused.
  try {
    worker.call(number(16));
    FAIL() << "no exception";
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), QelError::System);
  }
  EXPECT_EQ(value(worker.call(number(4))), 8);
}

TEST(WorkerTest, ConcurrentCallersAreHandledOneAtATime) {
  Doubler worker;
  worker.pause = 2ms;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::intptr_t n = 100 * t + i + 20;
        if (value(worker.call(number(n))) != 2 * n) ++wrong;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(worker.runs.load(), 40);
  EXPECT_EQ(worker.mostInFlight.load(), 1);
}

TEST(WorkerTest, DestructionWaitsForTheCallInFlight) {
  auto* worker = new Doubler;
  worker->pause = 150ms;
  std::atomic<std::intptr_t> result{0};
  std::thread caller([&] { result = value(worker->call(number(7))); });
  while (worker->inFlight.load() == 0) std::this_thread::sleep_for(1ms);
  delete worker;  // waits until the call has its result
  caller.join();
  EXPECT_EQ(result.load(), 14);
}

// A worker with its own loop: periodic work between requests, on a member of the derived class.
class Ticker : public QelWorker {
 public:
  ~Ticker() override { stop(); }  // before `ticks` goes
  std::vector<int> ticks;         // touched only by the worker thread until it stops
  std::atomic<int> falses{0};
  std::atomic<bool> quitEarly{false};
  std::atomic<bool> returned{false};
  using QelWorker::stop;

 protected:
  void* run(void* argument) override { return argument; }
  void workerMain() override {
    while (process(20)) {
      ticks.push_back(1);
      if (quitEarly) {
        returned = true;
        return;
      }
    }
    ++falses;
    if (process(20))
      ticks.push_back(-1);  // still false once stopping
    else
      ++falses;
  }
};

TEST(WorkerTest, OwnLoopTicksUntilStopped) {
  Ticker worker;
  EXPECT_EQ(value(worker.call(number(9))), 9);
  std::this_thread::sleep_for(120ms);
  worker.stop();
  worker.stop();  // again: nothing more to do
  EXPECT_GE(worker.ticks.size(), 3u);
  for (int t : worker.ticks) EXPECT_EQ(t, 1);
  EXPECT_EQ(worker.falses.load(), 2);
  QELExceptionImpl::SilentMode quiet;
  EXPECT_THROW(worker.call(number(1)), QELExceptionImpl);  // stopped: refused, not a hang
}

TEST(WorkerTest, CallAfterTheLoopEndedFailsInsteadOfWaiting) {
  Ticker worker;
  EXPECT_EQ(value(worker.call(number(2))), 2);
  worker.quitEarly = true;
  while (!worker.returned) std::this_thread::sleep_for(1ms);
  QELExceptionImpl::SilentMode quiet;
  try {
    worker.call(number(3));
    FAIL() << "no exception";
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), QelError::System);
  }
}

// A worker whose loop takes a while to wind down after its last request.
class SlowToEnd : public QelWorker {
 public:
  ~SlowToEnd() override { stop(); }
  std::atomic<bool> ended{false};
  using QelWorker::stop;

 protected:
  void* run(void* argument) override { return argument; }
  void workerMain() override {
    while (process(win32::INFINITE)) {
    }
    std::this_thread::sleep_for(100ms);
    ended = true;
  }
};

TEST(WorkerTest, StopReturnsOnceTheThreadHasEnded) {
  SlowToEnd worker;
  EXPECT_EQ(value(worker.call(number(1))), 1);
  worker.stop();
  EXPECT_TRUE(worker.ended.load());
}

// The work ends its thread, or deletes its worker: the process lives, callers are told.
class Leaver : public QelWorker {
 public:
  ~Leaver() override {
    stop();
    if (deleted != nullptr) *deleted = true;
  }
  std::atomic<bool>* deleted = nullptr;

 protected:
  void* run(void* argument) override {
    const auto n = reinterpret_cast<std::intptr_t>(argument);
    if (n == 1) pthread_exit(nullptr);
    if (n == 2) {
      delete this;
      return number(22);
    }
    return argument;
  }
};

TEST(WorkerTest, WorkThatEndsItsThreadOrDeletesItsWorker) {
  QELExceptionImpl::SilentMode quiet;
  {
    Leaver worker;
    EXPECT_EQ(value(worker.call(number(5))), 5);
    for (int i = 0; i < 2; ++i) {  // the call in flight, then a later one
      try {
        worker.call(number(1));
        FAIL() << "no exception";
      } catch (const QELExceptionImpl& e) {
        EXPECT_EQ(e.code(), QelError::System);
        EXPECT_NE(std::string(e.what()).find("worker has stopped"), std::string::npos);
      }
    }
  }  // the destructor waits for a thread that is gone already
  std::atomic<bool> deleted{false};
  auto* worker = new Leaver;
  worker->deleted = &deleted;
  EXPECT_EQ(value(worker->call(number(2))), 22);
  EXPECT_TRUE(deleted.load());
}

}  // namespace
