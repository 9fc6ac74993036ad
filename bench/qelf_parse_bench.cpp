// parseQelFile of a file reads the header octets only, so its time is flat in the file size:
// a 1 MiB file against a 1 GiB sparse one, and both against fopen, fread of 256 bytes and
// fclose of the same file. Target: the 1 GiB / 1 MiB time ratio at most 1.2.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <qelutils/qelf.h>

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

std::u16string gSmall;
std::u16string gLarge;
std::string gLargeNarrow;

// A QELF header for `dataLength` octets of OV3 data, written to `path` and sized to the data.
void makeFile(const fs::path& path, std::uint64_t fileSize) {
  std::vector<unsigned char> head(90, 0);
  head[0] = 0x30;
  head[1] = 0x80;
  const unsigned char cid[20] = {1};
  const unsigned char mac[8] = {2};
  createQelOv3Header(5, 0, 384 * 100, false, cid, head.data() + 2);
  setQelMacAndDataPrefix(head.data() + 74, mac, static_cast<std::uint32_t>(fileSize - 90));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), 90);
  fs::resize_file(path, fileSize);  // the rest is a hole: no disk space, nothing to read
}

void parse(benchmark::State& state, const std::u16string& path) {
  for (auto _ : state) {
    QelHeaderInfo info;
    parseQelFile(path.c_str(), info);
    benchmark::DoNotOptimize(info.dataEnd);
  }
}

void BM_ParseQelFile1MiB(benchmark::State& state) { parse(state, gSmall); }
BENCHMARK(BM_ParseQelFile1MiB)->Repetitions(5);

void BM_ParseQelFile1GiB(benchmark::State& state) { parse(state, gLarge); }
BENCHMARK(BM_ParseQelFile1GiB)->Repetitions(5);

// The outside reference: the C library reading the same 256 bytes.
void BM_Fread256(benchmark::State& state) {
  unsigned char buffer[256];
  for (auto _ : state) {
    std::FILE* f = std::fopen(gLargeNarrow.c_str(), "rb");
    if (f == nullptr) {
      state.SkipWithError("fopen failed");
      break;
    }
    benchmark::DoNotOptimize(std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
}
BENCHMARK(BM_Fread256)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() /
                          ("qel-qelf-parse-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  makeFile(folder / "small.qelf", std::uint64_t{1} << 20);
  makeFile(folder / "large.qelf", std::uint64_t{1} << 30);
  gSmall = (folder / "small.qelf").u16string();
  gLarge = (folder / "large.qelf").u16string();
  gLargeNarrow = (folder / "large.qelf").string();

  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Parsing reads the header, not the audio: about the same time whatever the file's size.
  reporter.row("parseQelFile 1 GiB", "the same over 1 MiB", "BM_ParseQelFile1GiB",
               "BM_ParseQelFile1MiB", 1.2);
  reporter.row("parseQelFile 1 GiB", "fopen+fread(256)+fclose", "BM_ParseQelFile1GiB",
               "BM_Fread256", -1);
  fs::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
