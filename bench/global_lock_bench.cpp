// QelGlobalLock lock and unlock, uncontended, against a private pthread mutex and against
// Boost.Interprocess's named recursive mutex, in one run. Target: at most 3x pthread, faster
// than Boost.
#include <benchmark/benchmark.h>
#include <boost/interprocess/sync/named_recursive_mutex.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <qelutils/lock.h>

namespace {

namespace bip = boost::interprocess;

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

BENCHMARK(BM_QelGlobalLock)->Repetitions(5);
BENCHMARK(BM_PthreadMutex)->Repetitions(5);
BENCHMARK(BM_BoostNamedRecursiveMutex)->Repetitions(5);

// Prints the ratios the target is stated in, from the fastest repetition of each in this run
// (the least disturbed by the rest of the machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double ns = run.GetAdjustedRealTime();
      const std::string& name = run.run_name.function_name;
      if (name == "BM_QelGlobalLock") keepFastest(qel_, ns);
      if (name == "BM_PthreadMutex") keepFastest(pthread_, ns);
      if (name == "BM_BoostNamedRecursiveMutex") keepFastest(boost_, ns);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (qel_ > 0 && pthread_ > 0 && boost_ > 0) {
      std::printf("ratio QelGlobalLock / pthread mutex: %.2f (target <= 3)\n", qel_ / pthread_);
      std::printf("ratio QelGlobalLock / Boost named_recursive_mutex: %.2f (target < 1)\n",
                  qel_ / boost_);
    }
  }

 private:
  static void keepFastest(double& best, double ns) {
    if (best == 0 || ns < best) best = ns;
  }
  double qel_ = 0;
  double pthread_ = 0;
  double boost_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The benchmark's objects go to a private folder unless one is set.
  char folder[] = "/tmp/qel-bench-XXXXXX";
  const bool own = getenv("QEL_OBJECT_DIR") == nullptr && mkdtemp(folder) != nullptr;
  if (own) setenv("QEL_OBJECT_DIR", folder, 1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (own) rmdir(folder);
  return 0;
}
