// QelGlobalLock lock and unlock against the locks that make the same or weaker promises, in
// one run, with a second thread alive throughout (a single-threaded process would let glibc
// skip its atomics and flatter the pthread references):
//   - a private pthread mutex (a floor: no process sharing, no recursion, no owner death);
//   - a robust, process-shared, recursive pthread mutex in shared memory (the same promises);
//   - Boost.Interprocess named_recursive_mutex;
//   - a ping-pong between two processes through ours and through Boost's.
//   - 1, 2 and 4 threads taking ours (each with its own lock object of the one name, as
//     processes would) and the robust mutex at once: time per lock+unlock of each thread.
// Targets (our time over the reference's): uncontended lock+unlock at most 1.0x the robust
// mutex and Boost's; ping-pong at most 1x Boost's; 2 and 4 contending threads at most 1.5x the
// robust mutex. Pin it to four cores (taskset -c A-D): the ping-pong's two processes need one
// each, the contenders one each.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <boost/interprocess/sync/named_recursive_mutex.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/lock.h>

#include "ratio_reporter.h"

extern char** environ;

namespace {

namespace bip = boost::interprocess;

std::string gSelf;    // this program, for the ping-pong partner
std::string gFolder;  // the private object folder

const std::string& lockName() {
  static const std::string name = "qel-bench-lock-" + std::to_string(getpid());
  return name;
}

void BM_QelGlobalLock(benchmark::State& state) {
  QelGlobalLock lock(lockName().c_str());
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
}

void BM_PthreadMutex(benchmark::State& state) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    benchmark::ClobberMemory();
    pthread_mutex_unlock(&mutex);
  }
  pthread_mutex_destroy(&mutex);
}

// A robust, process-shared, recursive mutex in a shared mapping: what a named recursive lock
// that survives its holder's death costs with pthreads.
void BM_RobustSharedRecursiveMutex(benchmark::State& state) {
  void* memory = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    state.SkipWithError("mmap failed");
    return;
  }
  auto* mutex = static_cast<pthread_mutex_t*>(memory);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  for (auto _ : state) {
    if (pthread_mutex_lock(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
    benchmark::ClobberMemory();
    pthread_mutex_unlock(mutex);
  }
  pthread_mutex_destroy(mutex);
  munmap(memory, sizeof(pthread_mutex_t));
}

// A robust, process-shared, recursive mutex for all threads of a contended run.
pthread_mutex_t* gRobust = nullptr;

void BM_QelGlobalLockContended(benchmark::State& state) {
  QelGlobalLock lock((lockName() + "-contended").c_str());
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RobustMutexContended(benchmark::State& state) {
  if (state.thread_index() == 0) {
    void* memory = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    gRobust = static_cast<pthread_mutex_t*>(memory);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(gRobust, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  // Every thread waits here for the first, so the mutex is made before any uses it.
  for (auto _ : state) {
    if (pthread_mutex_lock(gRobust) == EOWNERDEAD) pthread_mutex_consistent(gRobust);
    benchmark::ClobberMemory();
    pthread_mutex_unlock(gRobust);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    pthread_mutex_destroy(gRobust);
    munmap(gRobust, sizeof(pthread_mutex_t));
  }
}

void BM_BoostNamedRecursiveMutex(benchmark::State& state) {
  const std::string name = lockName() + "-boost";
  bip::named_recursive_mutex::remove(name.c_str());
  {
    bip::named_recursive_mutex mutex(bip::create_only, name.c_str());
    for (auto _ : state) {
      mutex.lock();
      mutex.unlock();
    }
  }
  bip::named_recursive_mutex::remove(name.c_str());
}

// The turn word both processes of a ping-pong see: 0 this process's move, 1 the partner's,
// 2 the partner stops.
struct Turn {
  std::atomic<std::uint32_t>* word = nullptr;
  std::string file;
  bool open(const std::string& path, bool create) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
    if (fd < 0) return false;
    if (create && ftruncate(fd, 4096) != 0) {
      close(fd);
      return false;
    }
    void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) return false;
    word = static_cast<std::atomic<std::uint32_t>*>(memory);
    file = path;
    return true;
  }
  ~Turn() {
    if (word != nullptr) munmap(word, 4096);
  }
};

// One move: waits for `mine` under the lock, hands the turn on, returns false on `stop`.
template <class Lock>
bool move(Lock& lock, std::atomic<std::uint32_t>& turn, std::uint32_t mine, std::uint32_t next) {
  for (;;) {
    lock.lock();
    const std::uint32_t now = turn.load(std::memory_order_relaxed);
    if (now == mine) turn.store(next, std::memory_order_relaxed);
    lock.unlock();
    if (now == mine) return true;
    if (now == 2) return false;
  }
}

// The partner process: answers every move until told to stop.
int runPartner(const std::string& kind, const std::string& name, const std::string& turnFile,
               int core) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  CPU_SET(core, &mine);
  sched_setaffinity(0, sizeof mine, &mine);
  Turn turn;
  if (!turn.open(turnFile, false)) return 1;
  if (kind == "qel") {
    QelGlobalLock lock(name.c_str());
    while (move(lock, *turn.word, 1, 0)) {
    }
  } else {
    bip::named_recursive_mutex lock(bip::open_only, name.c_str());
    while (move(lock, *turn.word, 1, 0)) {
    }
  }
  return 0;
}

template <class Lock>
void pingPong(benchmark::State& state, Lock& lock, const char* kind, const std::string& name) {
  // Each side polls for its turn: on one core that measures the scheduler's time slice. So
  // each process gets a core of its own, the first two this run may use.
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
    state.SkipWithError("the ping-pong needs two cores (taskset -c A,B)");
    return;
  }
  int cores[2] = {-1, -1};
  for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (CPU_ISSET(cpu, &cpus)) cores[found++] = cpu;
  }
  cpu_set_t mine;
  CPU_ZERO(&mine);
  CPU_SET(cores[0], &mine);
  sched_setaffinity(0, sizeof mine, &mine);
  Turn turn;
  const std::string turnFile = gFolder + "/turn-" + kind;
  if (!turn.open(turnFile, true)) {
    state.SkipWithError("turn file");
    return;
  }
  turn.word->store(0);
  std::string argKind = kind;
  std::string argName = name;
  std::string argTurn = turnFile;
  std::string argCore = std::to_string(cores[1]);
  std::string flag = "--partner";
  char* argv[] = {gSelf.data(),   flag.data(),    argKind.data(), argName.data(),
                  argTurn.data(), argCore.data(), nullptr};
  pid_t partner = -1;
  if (posix_spawn(&partner, gSelf.c_str(), nullptr, nullptr, argv, environ) != 0) {
    state.SkipWithError("posix_spawn failed");
    return;
  }
  // Each iteration is one round trip: this process moves, the partner answers.
  for (auto _ : state) {
    move(lock, *turn.word, 0, 1);
  }
  // Wait for the partner's last answer, then stop it.
  while (turn.word->load() != 0) {
  }
  turn.word->store(2);
  int status = 0;
  waitpid(partner, &status, 0);
  unlink(turnFile.c_str());
  sched_setaffinity(0, sizeof cpus, &cpus);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("partner failed");
}

void BM_PingPongQel(benchmark::State& state) {
  const std::string name = lockName() + "-pingpong";
  QelGlobalLock lock(name.c_str());
  pingPong(state, lock, "qel", name);
}

void BM_PingPongBoost(benchmark::State& state) {
  const std::string name = lockName() + "-pingpong-boost";
  bip::named_recursive_mutex::remove(name.c_str());
  {
    bip::named_recursive_mutex lock(bip::create_only, name.c_str());
    pingPong(state, lock, "boost", name);
  }
  bip::named_recursive_mutex::remove(name.c_str());
}

BENCHMARK(BM_QelGlobalLock)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PthreadMutex)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RobustSharedRecursiveMutex)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostNamedRecursiveMutex)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QelGlobalLockContended)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RobustMutexContended)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PingPongQel)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Iterations(20000)
    ->UseRealTime();
BENCHMARK(BM_PingPongBoost)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Iterations(20000)
    ->UseRealTime();

// Adds the rows of the targets, and prints the throughput at 1, 2 and 4 contenders.
void addRows(const qel::bench::TimeReporter& t) {
  const char* robust = "robust shared recursive pthread mutex";
  // Uncontended: the thread's CPU time, so other work that preempts the run is left out. The
  // ping-pong and the contenders: real time.
  t.row("QelGlobalLock lock+unlock", robust, "BM_QelGlobalLock", "BM_RobustSharedRecursiveMutex",
        1.0);
  t.row("QelGlobalLock lock+unlock", "Boost named_recursive_mutex", "BM_QelGlobalLock",
        "BM_BoostNamedRecursiveMutex", 1.0);
  t.row("QelGlobalLock ping-pong of two processes", "Boost named_recursive_mutex", "BM_PingPongQel",
        "BM_PingPongBoost", 1.0);
  t.row("QelGlobalLock lock+unlock, second thread idle", "private pthread mutex",
        "BM_QelGlobalLock", "BM_PthreadMutex", -1);
  std::printf("throughput lock+unlock, all threads, M/s:");
  for (const int n : {1, 2, 4}) {
    const std::string suffix = "/threads:" + std::to_string(n);
    const double ours = t.time("BM_QelGlobalLockContended" + suffix);
    const double theirs = t.time("BM_RobustMutexContended" + suffix);
    if (ours > 0 && theirs > 0) {
      std::printf(" | %d: ours %.1f, robust %.1f", n, n * 1e3 / ours, n * 1e3 / theirs);
    }
  }
  std::printf("\n");
  for (const int n : {1, 2, 4}) {
    const std::string suffix = "/threads:" + std::to_string(n);
    t.row("QelGlobalLock lock+unlock, " + std::to_string(n) + " thread" + (n > 1 ? "s" : ""),
          robust, "BM_QelGlobalLockContended" + suffix, "BM_RobustMutexContended" + suffix,
          n == 1 ? -1 : 1.5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--partner") == 0) {
    return runPartner(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  gSelf = "/proc/self/exe";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) gSelf.assign(self, static_cast<std::size_t>(n));
  // The benchmark's objects go to a private folder unless one is set; the partner inherits it.
  char folder[] = "/tmp/qel-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  gFolder = folder;
  const bool own = getenv("QEL_OBJECT_DIR") == nullptr;
  if (own) setenv("QEL_OBJECT_DIR", folder, 1);

  // A second thread, alive and idle for the whole run.
  std::mutex idleLock;
  std::condition_variable idleWake;
  bool done = false;
  std::thread idle([&] {
    std::unique_lock hold(idleLock);
    idleWake.wait(hold, [&] { return done; });
  });

  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  addRows(reporter);
  benchmark::Shutdown();
  {
    std::lock_guard hold(idleLock);
    done = true;
  }
  idleWake.notify_one();
  idle.join();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
