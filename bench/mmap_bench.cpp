// A read-only QelMmap view made and destroyed, against open + mmap + munmap + close of the same
// file in the same run.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/mmap.h>

#include "ratio_reporter.h"

namespace {

// The program writes a scratch file, leaves its path in gFile and times two loops that map and
// unmap the same 64 KiB window of it. Both loops open the file by path in every iteration, so main
// fills gFile before the run and removes the folder only after it. The reporter's median CPU times
// then become one table row.
std::string gFile;
// The window ends at 4096 + 65536 = 69632, well inside these 1048576 bytes.
constexpr std::size_t kFileSize = 1 << 20;

void BM_QelMmapView(benchmark::State& state) {
  for (auto _ : state) {
    try {
      QelMmap view(gFile.c_str(), false, 4096, 65536);
      benchmark::DoNotOptimize(view.data());
    } catch (const QELExceptionImpl& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}
BENCHMARK(BM_QelMmapView)->Repetitions(5);

void BM_OpenMmapClose(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = open(gFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    // The offset must be a multiple of the page size, which 4096 is with 4 KiB pages.
    void* view = mmap(nullptr, 65536, PROT_READ, MAP_SHARED, fd, 4096);
    if (view == MAP_FAILED) {
      close(fd);
      state.SkipWithError("mmap failed");
      break;
    }
    benchmark::DoNotOptimize(view);
    munmap(view, 65536);
    close(fd);
  }
}
BENCHMARK(BM_OpenMmapClose)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/qel-mmap-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  gFile = std::string(folder) + "/file.bin";
  if (std::FILE* f = std::fopen(gFile.c_str(), "wb")) {
    const std::vector<char> bytes(kFileSize, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  QELExceptionImpl::SilentMode silent;
  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The -1 means no target; if a filter left out either benchmark, no row is added.
  reporter.row("QelMmap view", "open+mmap+munmap+close", "BM_QelMmapView", "BM_OpenMmapClose", -1);
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
