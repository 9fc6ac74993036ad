// QelRWLockBySharedMemory against a process-shared pthread_rwlock_t in shared memory, in one
// run: read lock+unlock and write lock+unlock with 1, 2 and 4 threads at once (each thread with
// its own lock object of the one name, as separate processes would have). Times are wall time
// per operation of each thread; throughput is the threads' count over it. Targets: read at most
// 3x the reference at every count, write at most 3x with 2 and 4 contenders. Pin it to 4 cores.
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <qelutils/rwlock.h>

#include "ratio_reporter.h"

namespace {

constexpr int kThreads[] = {1, 2, 4};

const std::string& lockName() {
  static const std::string name = "qel-bench-rw-" + std::to_string(getpid());
  return name;
}

// A word the writers change under the lock, so that the hold is not empty.
std::atomic<std::uint64_t> gShared{0};

template <bool Write>
void qelLock(benchmark::State& state) {
  QelRWLockBySharedMemory rw(lockName().c_str());
  QelLockable& lock = Write ? rw.getWriteLock() : rw.getReadLock();
  for (auto _ : state) {
    lock.lock();
    if (Write)
      gShared.store(gShared.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    lock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_QelRWLockRead(benchmark::State& state) { qelLock<false>(state); }
void BM_QelRWLockWrite(benchmark::State& state) { qelLock<true>(state); }

// One process-shared reader/writer lock in a shared mapping, for all threads of a run.
pthread_rwlock_t* gPthreadLock = nullptr;

template <bool Write>
void pthreadLock(benchmark::State& state) {
  if (state.thread_index() == 0) {
    void* memory = mmap(nullptr, sizeof(pthread_rwlock_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    gPthreadLock = static_cast<pthread_rwlock_t*>(memory);
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_rwlock_init(gPthreadLock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  // Every thread waits here for the first, so the lock is made before any uses it.
  for (auto _ : state) {
    if (Write) {
      pthread_rwlock_wrlock(gPthreadLock);
      gShared.store(gShared.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    } else {
      pthread_rwlock_rdlock(gPthreadLock);
    }
    benchmark::ClobberMemory();
    pthread_rwlock_unlock(gPthreadLock);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    pthread_rwlock_destroy(gPthreadLock);
    munmap(gPthreadLock, sizeof(pthread_rwlock_t));
  }
}
void BM_PthreadRWLockRead(benchmark::State& state) { pthreadLock<false>(state); }
void BM_PthreadRWLockWrite(benchmark::State& state) { pthreadLock<true>(state); }

void contenders(benchmark::internal::Benchmark* b) {
  for (const int n : kThreads) b->Threads(n);
  b->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_QelRWLockRead)->Apply(contenders);
BENCHMARK(BM_PthreadRWLockRead)->Apply(contenders);
BENCHMARK(BM_QelRWLockWrite)->Apply(contenders);
BENCHMARK(BM_PthreadRWLockWrite)->Apply(contenders);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark's objects go to a private folder unless one is set.
  char folder[] = "/tmp/qel-bench-XXXXXX";
  const bool own = getenv("QEL_OBJECT_DIR") == nullptr && mkdtemp(folder) != nullptr;
  if (own) setenv("QEL_OBJECT_DIR", folder, 1);
  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* kind : {"Read", "Write"}) {
    std::printf("throughput %s lock+unlock, all threads, M/s:", kind);
    for (const int n : kThreads) {
      const std::string suffix = "/threads:" + std::to_string(n);
      const double ours = reporter.time(std::string("BM_QelRWLock") + kind + suffix);
      const double theirs = reporter.time(std::string("BM_PthreadRWLock") + kind + suffix);
      if (ours > 0 && theirs > 0) {
        std::printf(" | %d: ours %.1f, pthread %.1f", n, n * 1e3 / ours, n * 1e3 / theirs);
      }
    }
    std::printf("\n");
    for (const int n : kThreads) {
      const std::string suffix = "/threads:" + std::to_string(n);
      const bool write = std::string(kind) == "Write";
      reporter.row(std::string("QelRWLockBySharedMemory ") + (write ? "write" : "read") +
                       " lock+unlock, " + std::to_string(n) + " thread" + (n > 1 ? "s" : ""),
                   "process-shared pthread_rwlock_t", std::string("BM_QelRWLock") + kind + suffix,
                   std::string("BM_PthreadRWLock") + kind + suffix, write && n == 1 ? -1 : 3.0);
    }
  }
  benchmark::Shutdown();
  if (own) rmdir(folder);
  return 0;
}
