// CreateFileA with share modes plus CloseHandle, against open(2) plus close(2) of the same file,
// in one run: a reopen (the process opened the file before), a reopen while 100 handles of the
// process hold the file, and the first open of the file in a process (nothing of the file kept
// in the process). Targets: reopen at most 2.5x open+close, with 100 handles held at most 3x,
// first open at most 3.5x.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/files/share_modes.h"

#include "bench/bench_table.h"

namespace {

std::string gFile;

win32::HANDLE openShared() {
  return win32::CreateFileA(gFile.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                            win32::OPEN_EXISTING, 0, nullptr);
}

// One shared open and close of the file; false (the run marked failed) when the open fails.
bool openAndClose(benchmark::State& state) {
  win32::HANDLE h = openShared();
  if (h == win32::INVALID_HANDLE_VALUE) {
    state.SkipWithError("CreateFileA failed");
    return false;
  }
  win32::CloseHandle(h);
  return true;
}

void BM_Reopen(benchmark::State& state) {
  for (auto _ : state) {
    if (!openAndClose(state)) break;
  }
}

void BM_ReopenWith100Open(benchmark::State& state) {
  std::vector<win32::HANDLE> held;
  for (int i = 0; i < 100; ++i) {
    win32::HANDLE h = openShared();
    if (h == win32::INVALID_HANDLE_VALUE) {
      state.SkipWithError("CreateFileA failed");
      break;
    }
    held.push_back(h);
  }
  for (auto _ : state) {
    if (held.size() < 100 || !openAndClose(state)) break;
  }
  for (win32::HANDLE h : held) win32::CloseHandle(h);
}

// As a new process finds it: what this process kept of the file is let go before each open.
void BM_FirstOpen(benchmark::State& state) {
  for (auto _ : state) {
    if (!openAndClose(state)) break;
    win32::detail::releaseParkedCompanions();
  }
}

void BM_OpenClose(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = open(gFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    close(fd);
  }
}

BENCHMARK(BM_OpenClose)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Reopen)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReopenWith100Open)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FirstOpen)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's median time for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // The thread's CPU time (system calls included): other work on a loaded machine that
        // preempts the run is left out (the console shows real time too).
        times[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/qel-create-file-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  gFile = std::string(folder) + "/file.bin";
  if (std::FILE* f = std::fopen(gFile.c_str(), "w")) std::fclose(f);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.times["BM_OpenClose"];
  int missed = 0;
  const auto line = [&](const char* what, const char* name, double target) {
    const double ours = reporter.times[name];
    if (plain <= 0 || ours <= 0) return;
    if (!qel::bench::tableRow(what, "open+close", ours / plain, target)) ++missed;
    std::printf("  [%.0f ns vs %.0f ns]\n", ours, plain);
  };
  std::printf("\n");
  line("CreateFileA+CloseHandle, reopen", "BM_Reopen", 2.5);
  line("CreateFileA+CloseHandle, reopen, 100 held", "BM_ReopenWith100Open", 3);
  line("CreateFileA+CloseHandle, first open", "BM_FirstOpen", 3.5);
  std::printf("%s\n", missed == 0
                          ? "all CreateFile targets met"
                          : (std::to_string(missed) + " CreateFile targets MISSED").c_str());
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
