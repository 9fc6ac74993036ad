// The debug log's cost per line, from one writer process and from eight at once, against
// spdlog's basic_file_sink_mt flushing every line (so each line reaches the file at once, as
// each of ours does; a sink that buffers is not like for like); and a trace call with tracing
// off against an empty out-of-line call. Ratios from the medians of the repetitions, the
// one-process runs pinned to one processor of the process's own mask.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sched.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/log.h>
#include <qelutils/trace.h>

#include "bench_table.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLinesPerWriter = 2000;
constexpr int kWriters = 8;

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

cpu_set_t gAllowed;  // the mask the process was started with

// Pins the calling process to the first processor of its own mask.
void pinToOne() {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &gAllowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
}

void unpin() { sched_setaffinity(0, sizeof gAllowed, &gAllowed); }

void BM_QelLogOneProcess(benchmark::State& state) {
  pinToOne();
  qellog("warm up");
  for (auto _ : state) {
    state.PauseTiming();
    resetLog();
    state.ResumeTiming();
    writeLines();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerWriter);
  unpin();
}

// Eight processes appending at once; the time per line over all of them.
void BM_QelLogEightProcesses(benchmark::State& state) {
  qellog("warm up");
  for (auto _ : state) {
    resetLog();
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < kWriters; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        writeLines();
        _exit(0);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerWriter * kWriters);
}

void BM_SpdlogFlushingEveryLine(benchmark::State& state) {
  pinToOne();
  const fs::path file = fs::path(std::getenv("QEL_COMMON_APPDATA")) / "spdlog.txt";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(file, ignored);
    auto logger = spdlog::basic_logger_mt("bench", file.string());
    logger->flush_on(spdlog::level::trace);
    state.ResumeTiming();
    for (int i = 0; i < kLinesPerWriter; ++i) logger->info("benchmark line {} with some words", i);
    state.PauseTiming();
    spdlog::drop("bench");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerWriter);
  unpin();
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

BENCHMARK(BM_QelLogOneProcess)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelLogEightProcesses)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogFlushingEveryLine)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceOff)->Repetitions(5);
BENCHMARK(BM_EmptyOutOfLineCall)->Repetitions(5);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds per item (a line, or a call) of every repetition, by benchmark; the rows at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto items = run.counters.find("items_per_second");
      const double perItem = items != run.counters.end() && items->second.value > 0
                                 ? 1.0 / items->second.value
                                 : run.GetAdjustedRealTime() * 1e-9;  // ns per call
      perItem_[run.run_name.function_name].push_back(perItem);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double one = median(perItem_["BM_QelLogOneProcess"]);
    const double eight = median(perItem_["BM_QelLogEightProcesses"]);
    const double spdlog = median(perItem_["BM_SpdlogFlushingEveryLine"]);
    const double traceOff = median(perItem_["BM_TraceOff"]);
    const double empty = median(perItem_["BM_EmptyOutOfLineCall"]);
    std::printf(
        "per line: qellog 1 process %.0f ns, 8 processes at once %.0f ns; spdlog "
        "flushing every line %.0f ns\n",
        one * 1e9, eight * 1e9, spdlog * 1e9);
    if (one > 0 && spdlog > 0) {
      qel::bench::tableRow("qellog, 1 process, a line",
                           "spdlog basic_file_sink_mt flushing every line", one / spdlog, 4);
    }
    if (eight > 0 && spdlog > 0) {
      qel::bench::tableRow("qellog, 8 processes at once, a line",
                           "spdlog basic_file_sink_mt flushing every line", eight / spdlog, 4);
    }
    if (eight > 0 && one > 0) {
      qel::bench::tableRow("qellog, 8 processes at once, a line", "qellog, 1 process, a line",
                           eight / one, -1);
    }
    if (traceOff > 0 && empty > 0) {
      qel::bench::tableRow("qeltrace2 with tracing off", "an empty out-of-line call",
                           traceOff / empty, 10);
    }
  }

 private:
  std::map<std::string, std::vector<double>> perItem_;
};

}  // namespace

int main(int argc, char** argv) {
  // Private folders unless set: the log, its mutex and the settings store of this run only.
  char folder[] = "/tmp/qel-log-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const fs::path root(folder);
  for (const char* sub : {"objects", "registry", "appdata"}) fs::create_directories(root / sub);
  setenv("QEL_OBJECT_DIR", (root / "objects").c_str(), 0);
  setenv("QEL_REGISTRY_ROOT", (root / "registry").c_str(), 0);
  setenv("QEL_COMMON_APPDATA", (root / "appdata").c_str(), 0);
  sched_getaffinity(0, sizeof gAllowed, &gAllowed);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
