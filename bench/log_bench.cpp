// Debug-log lines per second, from one writer process and from eight at once, against
// spdlog's basic_file_sink_mt writing the same lines from one process; and a trace call with
// tracing off against an empty out-of-line call (target: within 10 times).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/log.h>
#include <qelutils/trace.h>

namespace {

namespace fs = std::filesystem;

constexpr int kLinesPerWriter = 2000;

// main sets the variable before the benchmarks run. It has to be there by then: getenv gives null
// for an unset name, and a path can't be built from null.
fs::path logFile() {
  return fs::path(std::getenv("QEL_COMMON_APPDATA")) / "Taloma Corporation" / "Quelba" /
         "qellog.txt";
}

// Keeps the log below its rotation size between iterations, so every run appends.
void resetLog() {
  // The overload with an error code doesn't throw, and a log that is not there yet, as on a first
  // run, is simply left at that.
  std::error_code ignored;
  fs::remove(logFile(), ignored);
}

void writeLines() {
  for (int i = 0; i < kLinesPerWriter; ++i) qellog("benchmark line %d with some words", i);
}

void BM_QelLogOneProcess(benchmark::State& state) {
  // One line before the loop, so that whatever the first call has to set up stays out of the timed
  // iterations.
  qellog("warm up");
  for (auto _ : state) {
    state.PauseTiming();
    resetLog();
    state.ResumeTiming();
    writeLines();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerWriter);
}

// Eight processes appending at once; lines per second across all of them.
void BM_QelLogEightProcesses(benchmark::State& state) {
  // Written before the fork as well, so the children start from a process that has already logged
  // once.
  qellog("warm up");
  for (auto _ : state) {
    resetLog();
    // The clock starts after the old log is gone and stops when the last child is reaped, so the
    // time includes the eight forks and the waiting.
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < 8; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        writeLines();
        // _exit skips the exit handlers and the stdio buffers copied from the parent; a plain exit
        // could print the parent's pending console output once more per child.
        _exit(0);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
  }
  // 2000 lines from each of 8 writers: 16000 lines per iteration.
  state.SetItemsProcessed(state.iterations() * kLinesPerWriter * 8);
}

void BM_SpdlogBasicFileSinkMt(benchmark::State& state) {
  const fs::path file = fs::path(std::getenv("QEL_COMMON_APPDATA")) / "spdlog.txt";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(file, ignored);
    // This registers the name "bench" with spdlog, which throws on a name already registered. The
    // drop below frees it for the next iteration.
    auto logger = spdlog::basic_logger_mt("bench", file.string());
    state.ResumeTiming();
    for (int i = 0; i < kLinesPerWriter; ++i) logger->info("benchmark line {} with some words", i);
    // The sink writes through a buffered stdio file; the flush inside the timed part makes the
    // last lines count too.
    logger->flush();
    state.PauseTiming();
    spdlog::drop("bench");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerWriter);
}

void BM_TraceOff(benchmark::State& state) {
  for (auto _ : state) qeltrace2(3, "bench", "func", "file.cpp", 1, "", "value %d", 1);
}

// noinline keeps a real call in the loop, and DoNotOptimize gives the body an effect; without one
// the compiler could drop the call altogether.
[[gnu::noinline]] void emptyCall(const char* text) { benchmark::DoNotOptimize(text); }

void BM_EmptyOutOfLineCall(benchmark::State& state) {
  for (auto _ : state) emptyCall("value");
}

// These report every repetition, without ReportAggregatesOnly, because RatioReporter picks its
// best values from single repetitions.
BENCHMARK(BM_QelLogOneProcess)->Repetitions(5)->Unit(benchmark::kMillisecond);
// The writing is done in the children, so the parent's own CPU time would say little; the rate
// uses the time given to SetIterationTime.
BENCHMARK(BM_QelLogEightProcesses)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogBasicFileSinkMt)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceOff)->Repetitions(5);
BENCHMARK(BM_EmptyOutOfLineCall)->Repetitions(5);

// Ratios from the fastest repetition of each (the least disturbed by the rest of the machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The aggregate rows (mean, median, stddev, cv) carry the same function name. A stddev taken
      // for a time would easily win in keepLowest.
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string& name = run.run_name.function_name;
      // Only benchmarks that call SetItemsProcessed have this counter, and at() throws on a
      // missing key. The 0 used instead never replaces a best value.
      const double perSecond = run.counters.count("items_per_second") != 0
                                   ? static_cast<double>(run.counters.at("items_per_second"))
                                   : 0;
      if (name == "BM_QelLogOneProcess") keepHighest(one_, perSecond);
      if (name == "BM_QelLogEightProcesses") keepHighest(eight_, perSecond);
      if (name == "BM_SpdlogBasicFileSinkMt") keepHighest(spdlog_, perSecond);
      if (name == "BM_TraceOff") keepLowest(traceOff_, run.GetAdjustedRealTime());
      if (name == "BM_EmptyOutOfLineCall") keepLowest(empty_, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark left out by a filter leaves its field at 0; its ratio is then not printed, and
    // nothing is divided by zero.
    if (one_ > 0 && spdlog_ > 0) {
      std::printf("lines/s qellog, 1 process: %.0f; spdlog basic_file_sink_mt: %.0f; ratio %.3f\n",
                  one_, spdlog_, one_ / spdlog_);
    }
    if (eight_ > 0 && spdlog_ > 0) {
      std::printf("lines/s qellog, 8 processes at once: %.0f; ratio to spdlog (1 process) %.3f\n",
                  eight_, eight_ / spdlog_);
    }
    if (traceOff_ > 0 && empty_ > 0) {
      const double ratio = traceOff_ / empty_;
      std::printf("ratio qeltrace2 (off) / empty call: %.2f (target <= 10)%s\n", ratio,
                  ratio <= 10 ? "" : "  MISSED");
    }
  }

 private:
  static void keepHighest(double& best, double value) {
    if (value > best) best = value;
  }
  // 0 stands for "nothing measured yet": from 0, the times 5, 4 and 6 leave 5, 4 and 4.
  static void keepLowest(double& best, double value) {
    if (best == 0 || value < best) best = value;
  }
  double one_ = 0;
  double eight_ = 0;
  double spdlog_ = 0;
  double traceOff_ = 0;
  double empty_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Private folders unless set: the log, its mutex and the settings store of this run only.
  char folder[] = "/tmp/qel-log-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const fs::path root(folder);
  for (const char* sub : {"objects", "registry", "appdata"}) fs::create_directories(root / sub);
  // The last argument 0 keeps a value that is already set. All three must be in place before the
  // first qellog call, and logFile reads the third.
  setenv("QEL_OBJECT_DIR", (root / "objects").c_str(), 0);
  setenv("QEL_REGISTRY_ROOT", (root / "registry").c_str(), 0);
  setenv("QEL_COMMON_APPDATA", (root / "appdata").c_str(), 0);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
