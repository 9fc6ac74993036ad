// UTF-16/UTF-8 conversion against ICU, iconv and memcpy in the same run, at 1 KiB to 64 MiB of
// mixed text (ASCII, accented Latin, Greek, Hangul, CJK) and of pure ASCII.
//
// Targets (our time over the reference's): into a caller's buffer, at most 0.67x ICU's time in
// both directions at every size of mixed text; pure ASCII at most 3.3x the time of memcpy of
// the output bytes. Every form converts from and into page-aligned buffers of their own made
// before the timing (a copy between buffers a few bytes apart in one page is many times slower
// in the C library), except the string forms (which allocate their result, and are shown for
// what a caller of those pays).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unicode/ustring.h>
#include <vector>

#include <qelutils/text.h>

#include "ratio_reporter.h"

namespace {

struct Text {
  std::string utf8;
  std::u16string utf16;
};

// Room of its own on page boundaries.
template <class T>
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t count)
      : data_(static_cast<T*>(std::aligned_alloc(4096, (count * sizeof(T) + 4095) / 4096 * 4096))),
        size_(count) {
    std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
  }
  PageBuffer(const T* from, std::size_t count) : PageBuffer(count) {
    std::memcpy(static_cast<void*>(data_), from, count * sizeof(T));
  }
  ~PageBuffer() { std::free(data_); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  T* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  T* data_;
  std::size_t size_;
};

constexpr std::size_t kSizes[] = {1u << 10, 64u << 10, 1u << 20, 64u << 20};

std::string sizeName(std::size_t size) {
  return size >= (1u << 20) ? std::to_string(size >> 20) + "MiB"
                            : std::to_string(size >> 10) + "KiB";
}

// About `size` bytes of UTF-8 made of whole pieces.
Text makeText(bool mixed, std::size_t size) {
  static const std::u16string kMixed[] = {
      u"The quick brown fox jumps over the lazy dog. ",
      u"Cr\u00e8me br\u00fbl\u00e9e, \u00e0 la fran\u00e7aise; Stra\u00dfe, \u00f8re, "
      u"ni\u00f1o. ",
      u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3068\u4e2d\u6587\u6587\u672c\u3002",
      u"Track 07 - 128 kbps, 44100 Hz, stereo. ",
      u"\ud55c\uad6d\uc5b4 \ubb38\uc7a5, \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac. ",
  };
  static const std::u16string kAscii[] = {
      u"The quick brown fox jumps over the lazy dog. ",
      u"Track 07 - 128 kbps, 44100 Hz, stereo; ",
      u"C:\\Music\\Album\\01 Intro.mp3\n",
  };
  Text text;
  for (std::size_t i = 0;; ++i) {
    const std::u16string& piece =
        mixed ? kMixed[i % std::size(kMixed)] : kAscii[i % std::size(kAscii)];
    const std::string bytes = QelUtf8::wcstoutf8(piece);
    if (text.utf8.size() + bytes.size() > size) break;
    text.utf8 += bytes;
    text.utf16 += piece;
  }
  return text;
}

// One iconv conversion of `in` into a buffer that is large enough.
std::size_t convert(iconv_t cd, const char* in, std::size_t inBytes, char* out,
                    std::size_t outBytes) {
  char* source = const_cast<char*>(in);
  char* target = out;
  std::size_t left = outBytes;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &source, &inBytes, &target, &left) == static_cast<std::size_t>(-1)) {
    throw std::runtime_error("iconv failed");
  }
  return outBytes - left;
}

// The UTF-8 form, by every converter, into room made beforehand.
void toUtf8(benchmark::State& state, const Text* text, const std::string& how) {
  const PageBuffer<char16_t> in(text->utf16.data(), text->utf16.size());
  const PageBuffer<char> bytes(text->utf8.data(), text->utf8.size());
  const PageBuffer<char> out(in.size() * 3 + 1);
  iconv_t cd = how == "iconv" ? iconv_open("UTF-8", "UTF-16LE") : iconv_t(-1);
  for (auto _ : state) {
    std::size_t n = 0;
    if (how == "ours") {
      n = QelUtf8::wcstoutf8(in.data(), in.size(), out.data(), out.size());
    } else if (how == "ours-string") {
      std::string s = QelUtf8::wcstoutf8(in.data(), in.size());
      n = s.size();
      benchmark::DoNotOptimize(s.data());
    } else if (how == "icu") {
      UErrorCode status = U_ZERO_ERROR;
      std::int32_t length = 0;
      u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &length,
                  reinterpret_cast<const UChar*>(in.data()), static_cast<std::int32_t>(in.size()),
                  &status);
      n = static_cast<std::size_t>(length);
    } else if (how == "iconv") {
      n = convert(cd, reinterpret_cast<const char*>(in.data()), in.size() * 2, out.data(),
                  out.size());
    } else {
      std::memcpy(out.data(), bytes.data(), bytes.size());
      n = bytes.size();
    }
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->utf8.size()));
}

// The UTF-16 form, by every converter, into room made beforehand.
void fromUtf8(benchmark::State& state, const Text* text, const std::string& how) {
  const PageBuffer<char> in(text->utf8.data(), text->utf8.size());
  const PageBuffer<char16_t> units(text->utf16.data(), text->utf16.size());
  const PageBuffer<char16_t> out(in.size() + 1);
  iconv_t cd = how == "iconv" ? iconv_open("UTF-16LE", "UTF-8") : iconv_t(-1);
  for (auto _ : state) {
    std::size_t n = 0;
    if (how == "ours") {
      n = QelUtf8::utf8towcs(in.data(), in.size(), out.data(), out.size());
    } else if (how == "ours-string") {
      std::u16string s = QelUtf8::utf8towcs(in.data(), in.size());
      n = s.size();
      benchmark::DoNotOptimize(s.data());
    } else if (how == "icu") {
      UErrorCode status = U_ZERO_ERROR;
      std::int32_t length = 0;
      u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                    &length, in.data(), static_cast<std::int32_t>(in.size()), &status);
      n = static_cast<std::size_t>(length);
    } else if (how == "iconv") {
      n = convert(cd, in.data(), in.size(), reinterpret_cast<char*>(out.data()), out.size() * 2);
    } else {
      std::memcpy(out.data(), units.data(), units.size() * 2);
      n = units.size();
    }
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// ICU's results, to check that ours and the references do the same work on these texts.
bool sameAsIcu(const Text& text) {
  std::vector<char> utf8(text.utf16.size() * 3 + 1);
  std::vector<char16_t> utf16(text.utf8.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n8 = 0;
  u_strToUTF8(utf8.data(), static_cast<std::int32_t>(utf8.size()), &n8,
              reinterpret_cast<const UChar*>(text.utf16.data()),
              static_cast<std::int32_t>(text.utf16.size()), &status);
  std::int32_t n16 = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(utf16.data()), static_cast<std::int32_t>(utf16.size()),
                &n16, text.utf8.data(), static_cast<std::int32_t>(text.utf8.size()), &status);
  return U_SUCCESS(status) && std::string(utf8.data(), n8) == text.utf8 &&
         std::u16string(utf16.data(), n16) == text.utf16 &&
         QelUtf8::wcstoutf8(text.utf16) == text.utf8 && QelUtf8::utf8towcs(text.utf8) == text.utf16;
}

const char* const kConverters[] = {"ours", "ours-string", "icu", "iconv", "memcpy"};

// Adds a row for every case against its target, and prints how the cost per byte grows.
// Returns the number of missed targets.
int addRows(const qel::bench::TimeReporter& times) {
  int missed = 0;
  std::printf(
      "\nReferences: ICU (u_strToUTF8/u_strFromUTF8) and iconv validate their input "
      "(ill-formed text is an error); ours does not validate (each unit on its own, "
      "sequences by their lead byte), nor does memcpy.\n");
  for (const char* direction : {"wcstoutf8", "utf8towcs"}) {
    for (const char* kind : {"mixed", "ascii"}) {
      const bool mixed = std::string(kind) == "mixed";
      std::vector<std::pair<std::string, double>> perByte;
      for (const std::size_t size : kSizes) {
        const std::string key = std::string(direction) + "/" + kind + "/" + sizeName(size) + "/";
        const std::string work = std::string(direction) + " " + kind + " " + sizeName(size);
        // Our time over the reference's: ICU for mixed text, memcpy of the output for ASCII.
        if (!times.row(work, mixed ? "ICU" : "memcpy", key + "ours",
                       key + (mixed ? "icu" : "memcpy"), mixed ? 0.67 : 1 / 0.3)) {
          continue;
        }
        const double ratio =
            times.time(key + "ours") / times.time(key + (mixed ? "icu" : "memcpy"));
        if (ratio > (mixed ? 0.67 : 1 / 0.3)) ++missed;
        times.row(work + " string form", "ICU", key + "ours-string", key + "icu", -1);
        times.row(work, "iconv", key + "ours", key + "iconv", -1);
        perByte.emplace_back(key + "ours", static_cast<double>(size));
      }
      times.perByte(std::string(direction) + " " + kind, perByte);
    }
  }
  std::printf("%s\n", missed == 0 ? "all UTF-8 targets met"
                                  : (std::to_string(missed) + " UTF-8 targets MISSED").c_str());
  return missed;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::unique_ptr<Text>> texts;
  for (const char* direction : {"wcstoutf8", "utf8towcs"}) {
    for (const bool mixed : {true, false}) {
      for (std::size_t index = 0; index < std::size(kSizes); ++index) {
        const std::size_t size = kSizes[index];
        if (direction == std::string("wcstoutf8")) {
          texts.push_back(std::make_unique<Text>(makeText(mixed, size)));
          // The texts must convert the same way everywhere, or the comparison measures
          // different work.
          if (!sameAsIcu(*texts.back())) {
            std::fprintf(stderr, "conversions disagree with ICU\n");
            return 1;
          }
        }
        const Text* text = texts[(mixed ? 0 : std::size(kSizes)) + index].get();
        for (const char* how : kConverters) {
          const std::string name = std::string(direction) + "/" + (mixed ? "mixed" : "ascii") +
                                   "/" + sizeName(size) + "/" + how;
          auto* bench =
              direction == std::string("wcstoutf8")
                  ? benchmark::RegisterBenchmark(name.c_str(), toUtf8, text, std::string(how))
                  : benchmark::RegisterBenchmark(name.c_str(), fromUtf8, text, std::string(how));
          bench->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.05)->Unit(
              benchmark::kMicrosecond);
        }
      }
    }
  }
  // The thread's CPU time: other work on a loaded machine that preempts the run is left out
  // (the console shows real time too).
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  addRows(reporter);
  benchmark::Shutdown();
  return 0;
}
