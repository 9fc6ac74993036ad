// QelSha from 64 bytes to 64 MiB against OpenSSL's EVP digest (EVP_sha1) with one context made
// before the timing and reused (EVP_DigestInit_ex, EVP_DigestUpdate, EVP_DigestFinal_ex), in
// the same run; also the portable compression alone, so both paths are seen. Targets where the
// processor has the SHA instructions: at 64 bytes at most the reference's time, at 1 MiB at
// most 1.05x of it.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include <qelutils/digest.h>

#include "src/sync/sha1_blocks.h"

#include "ratio_reporter.h"

namespace {

constexpr std::size_t kSizes[] = {64, 1u << 10, 64u << 10, 1u << 20, 64u << 20};
constexpr char kReference[] = "OpenSSL EVP_sha1, reused EVP_MD_CTX";

const std::vector<unsigned char>& message() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(64u << 20);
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

void BM_OpenSslEvpSha1(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  unsigned char digest[EVP_MAX_MD_SIZE];
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const EVP_MD* sha1 = EVP_sha1();
  for (auto _ : state) {
    unsigned int size = 0;
    EVP_DigestInit_ex(context, sha1, nullptr);
    EVP_DigestUpdate(context, message().data(), length);
    EVP_DigestFinal_ex(context, digest, &size);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const std::size_t size : kSizes) b->Arg(static_cast<std::int64_t>(size));
  b->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_QelSha)->Apply(sizes);
BENCHMARK(BM_OpenSslEvpSha1)->Apply(sizes);
BENCHMARK(BM_PortableBlocks)->Arg(1 << 20)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  message();  // made before any timing
  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string path = qel::detail::sha1BlocksName();
  std::printf("QelSha path: %s; reference: %s\n", path.c_str(), kReference);
  std::vector<std::pair<std::string, double>> ours;
  std::vector<std::pair<std::string, double>> theirs;
  for (const std::size_t size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    // The targets hold where both sides use the SHA instructions.
    const double target = path != "sha-ni" ? -1 : size == 64 ? 1.0 : size == (1u << 20) ? 1.05 : -1;
    reporter.row("QelSha " + qel::bench::TimeReporter::sizeLabel(size), kReference,
                 "BM_QelSha" + arg, "BM_OpenSslEvpSha1" + arg, target);
    ours.emplace_back("BM_QelSha" + arg, size);
    theirs.emplace_back("BM_OpenSslEvpSha1" + arg, size);
  }
  reporter.row("SHA-1 portable blocks 1 MiB", kReference, "BM_PortableBlocks/1048576",
               "BM_OpenSslEvpSha1/1048576", -1);
  reporter.perByte("QelSha", ours);
  reporter.perByte("OpenSSL EVP_sha1", theirs);
  benchmark::Shutdown();
  return 0;
}
