// CreateFileA with share modes plus CloseHandle, against open(2) plus close(2) of the same file.
// Target: at most 5 times the plain open and close.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/share_modes.h"

namespace {

std::string gFile;

// One shared open and close of the file; false (the run marked failed) when the open fails.
bool openAndClose(benchmark::State& state) {
  win32::HANDLE h = win32::CreateFileA(gFile.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ,
                                       nullptr, win32::OPEN_EXISTING, 0, nullptr);
  if (h == win32::INVALID_HANDLE_VALUE) {
    state.SkipWithError("CreateFileA failed");
    return false;
  }
  win32::CloseHandle(h);
  return true;
}

void BM_CreateFileShared(benchmark::State& state) {
  for (auto _ : state) {
    if (!openAndClose(state)) break;
  }
}
BENCHMARK(BM_CreateFileShared);

// The first open of a file in a process: its companion lock file is made and removed each time.
void BM_CreateFileSharedFirstOpen(benchmark::State& state) {
  for (auto _ : state) {
    if (!openAndClose(state)) break;
    win32::detail::releaseParkedCompanions();
  }
}
BENCHMARK(BM_CreateFileSharedFirstOpen);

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
BENCHMARK(BM_OpenClose);

// Keeps each benchmark's time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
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
  const double ours = reporter.times["BM_CreateFileShared"];
  const double plain = reporter.times["BM_OpenClose"];
  if (plain > 0) {
    std::printf("CreateFileA+CloseHandle / open+close: %.2fx (target at most 5x)\n", ours / plain);
    std::printf("first open in a process / open+close: %.2fx\n",
                reporter.times["BM_CreateFileSharedFirstOpen"] / plain);
  }
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
