// Read lock and unlock of QelRWLockBySharedMemory, uncontended, against a process-shared
// pthread_rwlock_t in shared memory, in one run. Reported as a ratio, no target.
#include <benchmark/benchmark.h>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <qelutils/rwlock.h>

#include "ratio_reporter.h"

namespace {

void BM_QelRWLockRead(benchmark::State& state) {
  // The process id keeps two concurrent runs from sharing one lock, which would add contention.
  const std::string name = "qel-bench-rw-" + std::to_string(getpid());
  QelRWLockBySharedMemory rw(name.c_str());
  // The read side is fetched once, so the loop times only lock and unlock.
  QelLockable& read = rw.getReadLock();
  for (auto _ : state) {
    read.lock();
    read.unlock();
  }
}

void BM_PthreadRWLockShared(benchmark::State& state) {
  const std::string name = "/qel-bench-rw-" + std::to_string(getpid());
  const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  // A new shared memory object has length 0; it must be grown before the mapping is touched, or
  // the access raises SIGBUS.
  if (fd < 0 || ftruncate(fd, sizeof(pthread_rwlock_t)) != 0) {
    state.SkipWithError("shm_open failed");
    return;
  }
  void* memory = mmap(nullptr, sizeof(pthread_rwlock_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  // The mapping outlives both descriptor and name. Unlinking now lets the next repetition create
  // the same name again despite O_EXCL.
  shm_unlink(name.c_str());
  auto* lock = static_cast<pthread_rwlock_t*>(memory);
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // The default is private to one process; the shared setting matches the kind of lock being
  // compared.
  pthread_rwlockattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_rwlock_init(lock, &attributes);
  pthread_rwlockattr_destroy(&attributes);
  for (auto _ : state) {
    pthread_rwlock_rdlock(lock);
    benchmark::ClobberMemory();
    pthread_rwlock_unlock(lock);
  }
  // The lock lives inside the mapping, so it is destroyed before the memory is unmapped.
  pthread_rwlock_destroy(lock);
  munmap(memory, sizeof(pthread_rwlock_t));
}

// The reporter keeps the fastest of the five repetitions for its ratio.
BENCHMARK(BM_QelRWLockRead)->Repetitions(5);
BENCHMARK(BM_PthreadRWLockShared)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark's objects go to a private folder unless one is set.
  char folder[] = "/tmp/qel-bench-XXXXXX";
  // mkdtemp runs only when the variable is unset, so own means that this process created the
  // folder and must remove it.
  const bool own = getenv("QEL_OBJECT_DIR") == nullptr && mkdtemp(folder) != nullptr;
  if (own) setenv("QEL_OBJECT_DIR", folder, 1);
  benchmark::Initialize(&argc, argv);
  // The names must equal the benchmark function names, or no ratio is printed. Times of 30 and 20
  // ns would print 1.50, meaning the first lock is slower.
  qel::bench::RatioReporter reporter(
      {{"read lock+unlock QelRWLockBySharedMemory / pthread_rwlock_t", "BM_QelRWLockRead",
        "BM_PthreadRWLockShared", "reported"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (own) rmdir(folder);
  return 0;
}
