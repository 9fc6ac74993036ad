// The strict MPEG frame search over junk that holds no frame, against a memchr scan for the
// sync byte over the same bytes, at 1 KiB to 64 MiB. Adds each size's time ratio to the table
// and prints how the time per byte grows.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/mpeg.h>

#include "src/containers/mpeg_body.h"

#include "ratio_reporter.h"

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

constexpr std::size_t kSizes[] = {1u << 10, 64u << 10, 1u << 20, 64u << 20};

void sizes(benchmark::internal::Benchmark* b) {
  for (const std::size_t size : kSizes) b->Arg(static_cast<std::int64_t>(size));
  b->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(strictSearch)->Apply(sizes);
BENCHMARK(constructor)->Apply(sizes);
BENCHMARK(memchrScan)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const std::size_t size : kSizes) junk(size);  // made before any timing
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"strictSearch", "constructor", "memchrScan"}) {
    std::vector<std::pair<std::string, double>> perByte;
    for (const std::size_t size : kSizes) {
      const std::string arg = "/" + std::to_string(size);
      if (std::string(name) != "memchrScan") {
        reporter.row(std::string("MPEG ") + name + " " + qel::bench::TimeReporter::sizeLabel(size),
                     "memchr for 0xFF", name + arg, "memchrScan" + arg, -1);
      }
      perByte.emplace_back(name + arg, static_cast<double>(size));
    }
    reporter.perByte(name, perByte);
  }
  benchmark::Shutdown();
  return 0;
}
