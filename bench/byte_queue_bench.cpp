// QelByteQueue put and get of one chunk against one memcpy of the same bytes, in one run, at
// 1 KiB to 64 MiB. The queue copies every octet twice (in and out), so twice memcpy's time is
// its floor. Target at 64 KiB: at most 2.5x memcpy's time.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <qelutils/bytequeue.h>

#include "ratio_reporter.h"

namespace {

constexpr std::size_t kSizes[] = {1u << 10, 64u << 10, 1u << 20, 64u << 20};

// Source and target on page boundaries for both: a target 16 octets past a page boundary of the
// source makes the C library's copy many times slower here, which would flatter the queue.
struct Chunks {
  explicit Chunks(std::size_t size) : in(allocate(size, 0x5A)), out(allocate(size, 0)) {}
  static std::unique_ptr<unsigned char[], void (*)(unsigned char*)> allocate(std::size_t size,
                                                                             unsigned char fill) {
    auto* p = static_cast<unsigned char*>(std::aligned_alloc(4096, size));
    std::memset(p, fill, size);
    return {p, [](unsigned char* q) { std::free(q); }};
  }
  std::unique_ptr<unsigned char[], void (*)(unsigned char*)> in;
  std::unique_ptr<unsigned char[], void (*)(unsigned char*)> out;
};

void BM_ByteQueuePutGet(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  QelByteQueue queue;  // the default blocks
  Chunks c(size);
  unsigned char* target = c.out.get();
  for (auto _ : state) {
    queue.putData(c.in.get(), size);
    std::uint32_t count = size;
    queue.getData(&target, &count);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void BM_Memcpy(benchmark::State& state) {
  // A size the compiler cannot see, so this is the C library's memcpy and not an inlined
  // string instruction.
  auto size = static_cast<std::size_t>(state.range(0));
  Chunks c(size);
  benchmark::DoNotOptimize(size);
  for (auto _ : state) {
    std::memcpy(c.out.get(), c.in.get(), size);
    benchmark::DoNotOptimize(c.out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const std::size_t size : kSizes) b->Arg(static_cast<std::int64_t>(size));
  b->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_ByteQueuePutGet)->Apply(sizes);
BENCHMARK(BM_Memcpy)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<std::pair<std::string, double>> queue;
  std::vector<std::pair<std::string, double>> copy;
  for (const std::size_t size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    reporter.row("QelByteQueue put+get " + qel::bench::TimeReporter::sizeLabel(size), "memcpy",
                 "BM_ByteQueuePutGet" + arg, "BM_Memcpy" + arg, size == (64u << 10) ? 2.5 : -1);
    queue.emplace_back("BM_ByteQueuePutGet" + arg, size);
    copy.emplace_back("BM_Memcpy" + arg, size);
  }
  reporter.perByte("QelByteQueue put+get", queue);
  reporter.perByte("memcpy", copy);
  benchmark::Shutdown();
  return 0;
}
