// QelSha over 1 MiB and over 64 bytes, against OpenSSL's SHA1 in the same run; also the
// portable compression alone, so both paths are seen. Target: at least 0.9x OpenSSL's
// throughput at 1 MiB where the processor has the SHA instructions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <openssl/sha.h>
#include <string>
#include <vector>

#include <qelutils/digest.h>

#include "src/sync/sha1_blocks.h"

#include "ratio_reporter.h"

namespace {

const std::vector<unsigned char>& message() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(1 << 20);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 31 + 7);
    return b;
  }();
  return bytes;
}

void BM_QelSha(benchmark::State& state) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  unsigned char digest[20];
  for (auto _ : state) {
    QelSha sha;
    sha.update(message().data(), length);
    sha.final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
  state.SetLabel(qel::detail::sha1BlocksName());
}
BENCHMARK(BM_QelSha)->Arg(1 << 20)->Arg(64);

// The portable compression over the same whole blocks (no padding): the path without SHA-NI.
void BM_PortableBlocks(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::uint32_t chain[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    qel::detail::sha1BlocksPortable(chain, message().data(), length / 64);
    benchmark::DoNotOptimize(chain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_PortableBlocks)->Arg(1 << 20);

void BM_OpenSslSha1(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  unsigned char digest[20];
  for (auto _ : state) {
    SHA1(message().data(), length, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_OpenSslSha1)->Arg(1 << 20)->Arg(64);

// Keeps each run's processor time per iteration (steadier than wall time on a busy machine) for the
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("QelSha path: %s\n", qel::detail::sha1BlocksName());
  for (const char* size : {"1048576", "64"}) {
    const double ours = reporter.time(std::string("BM_QelSha/") + size);
    const double openssl = reporter.time(std::string("BM_OpenSslSha1/") + size);
    if (ours > 0) {
      std::printf("QelSha / OpenSSL SHA1 throughput at %s bytes: %.2fx%s\n", size, openssl / ours,
                  std::string(size) == "1048576" ? " (target at least 0.9x with SHA-NI)" : "");
    }
  }
  const double portable = reporter.time("BM_PortableBlocks/1048576");
  if (portable > 0) {
    std::printf("portable path / OpenSSL SHA1 throughput at 1 MiB: %.2fx\n",
                reporter.time("BM_OpenSslSha1/1048576") / portable);
  }
  benchmark::Shutdown();
  return 0;
}
