// The strict MPEG frame search over junk that holds no frame, against a memchr scan for the
// sync byte over the same bytes. Prints the speed ratio for each size at the end.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/mpeg.h>

#include "src/containers/mpeg_body.h"

namespace {

using qel::detail::FrameRule;

// Random bytes in which the strict rule accepts no frame: each accepted sync is broken and
// the search run again. Candidates that decode but are refused stay, as in real junk.
const std::vector<std::uint8_t>& junk(std::size_t size) {
  static std::map<std::size_t, std::vector<std::uint8_t>> cache;
  auto& bytes = cache[size];
  if (bytes.empty()) {
    std::mt19937_64 rng(size);
    bytes.resize(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "ID3", 3) == 0) bytes[0] = 0;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0) bytes[0] = 0;
    MpegHeader header;
    MpegInfo info;
    std::uint64_t at = 0;
    while (qel::detail::findFirstFrame(bytes.data(), bytes.size(), FrameRule::StrictThenLoose, at,
                                       header, info)) {
      bytes[at] = 0;
    }
  }
  return bytes;
}

void strictSearch(benchmark::State& state) {
  const auto& bytes = junk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    MpegHeader header;
    MpegInfo info;
    std::uint64_t at = 0;
    bool found = qel::detail::findFirstFrame(bytes.data(), bytes.size(), FrameRule::Strict, at,
                                             header, info);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The whole constructor: container check, strict search with its loose fallback, the throw.
void constructor(benchmark::State& state) {
  const auto& bytes = junk(static_cast<std::size_t>(state.range(0)));
  const QELExceptionImpl::SilentMode quiet;
  for (auto _ : state) {
    try {
      Mp3Body body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      benchmark::DoNotOptimize(body.frame);
    } catch (const QELExceptionImpl& e) {
      benchmark::DoNotOptimize(e.code());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The reference: every 0xFF found with memchr, one call per hit, as the search must.
void memchrScan(benchmark::State& state) {
  const auto& bytes = junk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t hits = 0;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
      const void* hit = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
      if (hit == nullptr) break;
      ++hits;
      p = static_cast<const std::uint8_t*>(hit) + 1;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(strictSearch)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20);
BENCHMARK(constructor)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20);
BENCHMARK(memchrScan)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20);

// Console output plus, at the end, each search's speed as a fraction of memchr's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* size : {"1048576", "4194304", "16777216"}) {
      const double reference = times_["memchrScan/" + std::string(size)];
      for (const char* name : {"strictSearch", "constructor"}) {
        const double t = times_[std::string(name) + "/" + size];
        if (t > 0 && reference > 0) {
          std::printf("%s/%s: %.2f x memchr speed\n", name, size, reference / t);
        }
      }
    }
    // Linear means the time per byte does not grow faster than memchr's over the same sizes
    // (both leave the caches between 1 and 16 MiB).
    for (const char* name : {"strictSearch", "memchrScan"}) {
      const double t1 = times_[std::string(name) + "/1048576"];
      const double t16 = times_[std::string(name) + "/16777216"];
      if (t1 > 0) std::printf("%s time 16 MiB / 1 MiB: %.2f\n", name, t16 / t1);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
