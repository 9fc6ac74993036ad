// RegQueryValueExA of a small value on an open key, against pread(2) of the same bytes from an
// open file. Target: at most 5 times the pread.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "ratio_reporter.h"

namespace {

// The same 16 bytes are stored twice, as a registry value and as a file, and each benchmark reads
// one copy through a handle opened beforehand. main sets gKey and gFd before the run and closes
// them after it, so opening costs stay out of the loops. The ratio of the median wall times
// becomes the table row.
constexpr char kData[] = "0123456789abcdef";  // 16 bytes
win32::HKEY gKey = nullptr;
int gFd = -1;

void BM_RegQueryValueExA(benchmark::State& state) {
  win32::BYTE buffer[64];
  for (auto _ : state) {
    // In the Win32 contract this is the buffer's capacity going in and the value's length coming
    // out, so it is set to 64 again for each call.
    win32::DWORD size = sizeof buffer;
    win32::DWORD type = 0;
    if (win32::RegQueryValueExA(gKey, "Small", nullptr, &type, buffer, &size) != 0) {
      state.SkipWithError("RegQueryValueExA failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_RegQueryValueExA)->Repetitions(5);

void BM_Pread(benchmark::State& state) {
  char buffer[64];
  for (auto _ : state) {
    // sizeof kData counts the terminating NUL, so 17 - 1 = 16 bytes are read. The explicit offset
    // 0 makes every iteration read the same bytes; a -1 result also differs from 16 and ends the
    // run.
    if (pread(gFd, buffer, sizeof kData - 1, 0) != sizeof kData - 1) {
      state.SkipWithError("pread failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Pread)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/qel-registry-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  // A private store, set before the library reads its settings.
  setenv("QEL_REGISTRY_ROOT", (std::string(folder) + "/registry").c_str(), 1);
  std::filesystem::create_directories(std::string(folder) + "/registry");
  const std::string file = std::string(folder) + "/file.bin";
  if (std::FILE* f = std::fopen(file.c_str(), "w")) {
    std::fputs(kData, f);
    std::fclose(f);
  }
  // Without O_CREAT this gives -1 if the file could not be created above, and the check below then
  // exits.
  gFd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The value is set only once the key exists, since || stops at the first failure.
  if (win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", 0, nullptr, 0,
                             win32::KEY_ALL_ACCESS, nullptr, &gKey, nullptr) != 0 ||
      win32::RegSetValueExA(gKey, "Small", 0, win32::REG_BINARY,
                            reinterpret_cast<const win32::BYTE*>(kData), sizeof kData - 1) != 0 ||
      gFd < 0) {
    std::fprintf(stderr, "registry_bench: cannot set up the key and the file\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.row("RegQueryValueExA 16 bytes, open key", "pread", "BM_RegQueryValueExA", "BM_Pread",
               5.0);
  win32::RegCloseKey(gKey);
  close(gFd);
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
