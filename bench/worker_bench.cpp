// A QelWorker::call round trip against a std::promise/std::future hand-off to a thread that
// waits for requests, in one run. Reported as a ratio, no target.
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <qelutils/worker.h>

#include "ratio_reporter.h"

namespace {

class Echo : public QelWorker {
 public:
  ~Echo() override { stop(); }

 protected:
  void* run(void* argument) override { return argument; }
};

void BM_WorkerCall(benchmark::State& state) {
  Echo worker;
  int value = 1;
  for (auto _ : state) benchmark::DoNotOptimize(worker.call(&value));
}

// The reference: a thread waiting for a request under a condition variable, answering through
// the promise that came with it.
void BM_PromiseFuture(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable posted;
  std::optional<std::promise<void*>> request;
  void* argument = nullptr;
  bool quit = false;
  std::thread server([&] {
    std::unique_lock guard(lock);
    for (;;) {
      posted.wait(guard, [&] { return quit || request.has_value(); });
      if (quit) return;
      request->set_value(argument);
      request.reset();
    }
  });
  int value = 1;
  for (auto _ : state) {
    std::future<void*> answer;
    {
      std::lock_guard guard(lock);
      request.emplace();
      argument = &value;
      answer = request->get_future();
    }
    posted.notify_one();
    benchmark::DoNotOptimize(answer.get());
  }
  {
    std::lock_guard guard(lock);
    quit = true;
  }
  posted.notify_one();
  server.join();
}

BENCHMARK(BM_WorkerCall)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_PromiseFuture)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qel::bench::RatioReporter reporter({{"QelWorker::call round trip", "std::promise+future",
                                       "BM_WorkerCall", "BM_PromiseFuture", -1}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
