// QelByteQueue put and get of 64 KiB chunks against one memcpy of the same bytes, in one run.
// The queue copies every octet twice (in and out), so 0.5 is its ceiling. Target: >= 0.4.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <qelutils/bytequeue.h>

#include "ratio_reporter.h"

namespace {

constexpr std::uint32_t kChunk = 65536;

// Source and target on page boundaries for both: a target 16 octets past a page boundary of the
// source makes the C library's copy many times slower here, which would flatter the queue.
struct Chunks {
  Chunks() : in(allocate(0x5A)), out(allocate(0)) {}
  static std::unique_ptr<unsigned char[], void (*)(unsigned char*)> allocate(unsigned char fill) {
    auto* p = static_cast<unsigned char*>(std::aligned_alloc(4096, kChunk));
    std::memset(p, fill, kChunk);
    return {p, [](unsigned char* q) { std::free(q); }};
  }
  std::unique_ptr<unsigned char[], void (*)(unsigned char*)> in;
  std::unique_ptr<unsigned char[], void (*)(unsigned char*)> out;
};

void BM_ByteQueuePutGet(benchmark::State& state) {
  QelByteQueue queue;  // the default blocks: four of them carry a chunk
  Chunks c;
  unsigned char* target = c.out.get();
  for (auto _ : state) {
    queue.putData(c.in.get(), kChunk);
    std::uint32_t count = kChunk;
    queue.getData(&target, &count);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

void BM_Memcpy(benchmark::State& state) {
  Chunks c;
  // A size the compiler cannot see, so this is the C library's memcpy and not an inlined
  // string instruction.
  std::size_t size = kChunk;
  benchmark::DoNotOptimize(size);
  for (auto _ : state) {
    std::memcpy(c.out.get(), c.in.get(), size);
    benchmark::DoNotOptimize(c.out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

BENCHMARK(BM_ByteQueuePutGet)->Repetitions(5);
BENCHMARK(BM_Memcpy)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qel::bench::RatioReporter reporter({{"throughput QelByteQueue put+get / memcpy", "BM_Memcpy",
                                       "BM_ByteQueuePutGet", "target >= 0.4"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
