// UTF-16/UTF-8 conversion of 1 MiB of mixed text, against glibc iconv in the same run.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <iconv.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <qelutils/text.h>

namespace {

// About 1 MiB of UTF-8: English, accented Latin and CJK runs, no surrogates.
const std::string& mixedUtf8() {
  static const std::string text = [] {
    const std::u16string pieces[] = {
        u"The quick brown fox jumps over the lazy dog. ",
        u"Cr\u00e8me br\u00fbl\u00e9e, \u00e0 la fran\u00e7aise; Stra\u00dfe, \u00f8re, "
        u"ni\u00f1o. ",
        u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3068\u4e2d\u6587\u6587\u672c\u3002",
        u"Track 07 - 128 kbps, 44100 Hz, stereo. ",
        u"\ud55c\uad6d\uc5b4 \ubb38\uc7a5, \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac. ",
    };
    std::string utf8;
    for (std::size_t i = 0; utf8.size() < (1u << 20); ++i) {
      const std::u16string& piece = pieces[i % std::size(pieces)];
      utf8 += QelUtf8::wcstoutf8(piece);
    }
    return utf8;
  }();
  return text;
}

const std::u16string& mixedUtf16() {
  static const std::u16string text = QelUtf8::utf8towcs(mixedUtf8());
  return text;
}

// One iconv conversion of `in` into a buffer that is large enough.
std::size_t convert(iconv_t cd, const char* in, std::size_t inBytes, std::vector<char>& out) {
  char* source = const_cast<char*>(in);
  char* target = out.data();
  std::size_t left = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &source, &inBytes, &target, &left) == static_cast<std::size_t>(-1)) {
    throw std::runtime_error("iconv failed");
  }
  return out.size() - left;
}

void ours_wcstoutf8(benchmark::State& state) {
  const std::u16string& in = mixedUtf16();
  for (auto _ : state) {
    std::string out = QelUtf8::wcstoutf8(in.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixedUtf8().size()));
}

void iconv_wcstoutf8(benchmark::State& state) {
  const std::u16string& in = mixedUtf16();
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  std::vector<char> out(in.size() * 3);
  for (auto _ : state) {
    const std::size_t n = convert(cd, reinterpret_cast<const char*>(in.data()), in.size() * 2, out);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixedUtf8().size()));
}

void ours_utf8towcs(benchmark::State& state) {
  const std::string& in = mixedUtf8();
  for (auto _ : state) {
    std::u16string out = QelUtf8::utf8towcs(in.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void iconv_utf8towcs(benchmark::State& state) {
  const std::string& in = mixedUtf8();
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  std::vector<char> out(in.size() * 2);
  for (auto _ : state) {
    const std::size_t n = convert(cd, in.data(), in.size(), out);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

BENCHMARK(ours_wcstoutf8);
BENCHMARK(iconv_wcstoutf8);
BENCHMARK(ours_utf8towcs);
BENCHMARK(iconv_utf8towcs);

// Prints as usual, then the speed of ours against iconv for each direction.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The fastest repetition counts, since noise only ever adds time; when only aggregates are
    // reported, their median does.
    for (const Run& run : runs) {
      if (run.iterations <= 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        const auto [it, added] = fastest_.emplace(name, seconds);
        if (!added) it->second = std::min(it->second, seconds);
      } else if (run.aggregate_name == "median") {
        median_[name] = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"wcstoutf8", "utf8towcs"}) {
      const double ours = seconds(std::string("ours_") + name);
      const double theirs = seconds(std::string("iconv_") + name);
      if (ours > 0 && theirs > 0) {
        std::printf("ratio %s: %.2fx iconv's speed (ours %.3f ms, iconv %.3f ms per MiB)\n", name,
                    theirs / ours, ours * 1e3, theirs * 1e3);
      }
    }
  }

 private:
  double seconds(const std::string& name) const {
    if (const auto it = fastest_.find(name); it != fastest_.end()) return it->second;
    if (const auto it = median_.find(name); it != median_.end()) return it->second;
    return 0;
  }

  std::map<std::string, double> fastest_;
  std::map<std::string, double> median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The text must round-trip, or the comparison would measure different work.
  if (QelUtf8::wcstoutf8(mixedUtf16()) != mixedUtf8()) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
