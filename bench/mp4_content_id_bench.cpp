// mp4GetContentId on a movie whose mdat holds 1 MiB and on one whose sparse mdat holds 1 GiB:
// it reads a fixed window of mdat, so the two times should be about equal (at most 1.2x).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>

#include <qelutils/exception.h>
#include <qelutils/mp4.h>

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
std::string gFolder;

// Most significant byte first, as MP4 stores its numbers: 0x00100008 becomes 00 10 00 08. The
// shift must be signed, as the loop ends when it reaches -8.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

// The size field counts its own four bytes and the four of the type: "isom" as content gives 12.
// `type` must have at least four characters.
void box(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& c) {
  put32(out, static_cast<std::uint32_t>(c.size() + 8));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), c.begin(), c.end());
}

// A movie with small tables followed by an mdat of `mdatSize` bytes (a hole past its header).
std::string makeMovie(const std::string& name, std::uint32_t mdatSize) {
  // Built from the inside out, because a box can be written only once its content, and so its
  // size, is complete.
  std::vector<unsigned char> tables, stbl, minf, mdia, trak, moov, file;
  box(tables, "stts", std::vector<unsigned char>(24, 1));
  box(tables, "stsz", std::vector<unsigned char>(4000, 2));
  box(stbl, "stbl", tables);
  box(minf, "minf", stbl);
  box(mdia, "mdia", minf);
  box(trak, "trak", mdia);
  box(moov, "moov", trak);
  box(file, "ftyp", {'i', 's', 'o', 'm'});
  file.insert(file.end(), moov.begin(), moov.end());
  // The mdat header is written by hand, as box() would need the whole content in memory. The sum
  // must fit 32 bits: 1 GiB gives 1073741832.
  put32(file, mdatSize + 8);
  file.insert(file.end(), {'m', 'd', 'a', 't'});
  const std::string path = gFolder + "/" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  // For 1 MiB the file grows from 4100 bytes to 1052676; the added part reads as zeros.
  fs::resize_file(path, file.size() + mdatSize);
  return path;
}

void BM_ContentId(benchmark::State& state, std::uint32_t mdatSize) {
  const std::u16string path =
      fs::path(makeMovie("movie" + std::to_string(mdatSize) + ".mp4", mdatSize)).u16string();
  unsigned char cid[20];
  for (auto _ : state) {
    try {
      mp4GetContentId(path.c_str(), cid);
    } catch (const QELExceptionImpl& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(cid);
  }
}
BENCHMARK_CAPTURE(BM_ContentId, mdat_1MiB, 1u << 20)->Repetitions(5);
BENCHMARK_CAPTURE(BM_ContentId, mdat_1GiB, 1u << 30)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/qel-mp4-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  gFolder = folder;
  QELExceptionImpl::SilentMode silent;
  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The content identifier reads the boxes around the media data, not the data: about the
  // same time whatever its size.
  reporter.row("mp4GetContentId 1 GiB mdat", "the same with 1 MiB mdat", "BM_ContentId/mdat_1GiB",
               "BM_ContentId/mdat_1MiB", 1.2);
  fs::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
