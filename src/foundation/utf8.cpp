// UTF-16/UTF-8 conversion limited to three-byte sequences, unit by unit.
//
// Every form works on a counted text that also ends at its first zero unit, in one pass over
// the input, with runs of ASCII handled 16 bytes (or 8 units) at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <qelutils/text.h>

// The widest vectors the machine has, chosen at load by a resolver. ThreadSanitizer's runtime
// is not up when GCC's resolver runs (a client dies before main), so its builds take the
// default code alone.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_NO_CLONES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QEL_NO_CLONES 1
#endif
#if defined(QEL_NO_CLONES)
#define QEL_VECTOR_CLONES
#else
#define QEL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace QelUtf8 {
namespace {

// Vectors of the GCC and Clang extension, so the ASCII runs do not depend on the optimiser's
// choice to vectorise.
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Bytes32 = std::uint8_t __attribute__((vector_size(32)));
using Units8 = std::uint16_t __attribute__((vector_size(16)));
using Units16 = std::uint16_t __attribute__((vector_size(32)));
using Units32 = std::uint16_t __attribute__((vector_size(64)));

constexpr std::uint64_t kOnes8 = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh8 = 0x8080808080808080ULL;

inline std::uint64_t load64(const void* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// True when the eight bytes in `word` are all in 1..0x7F: a zero byte borrows into its top bit.
inline bool asciiBytes(std::uint64_t word) { return ((word | (word - kOnes8)) & kHigh8) == 0; }

// True when the four units at `p` are all at least 0x800 (so none is zero).
inline bool fourWide(const char16_t* p) {
  const std::uint64_t word = load64(p);
  // Bit 15 of a lane is set when its top five bits are not all zero.
  constexpr std::uint64_t kLow = 0x7FFF7FFF7FFF7FFFULL;
  const std::uint64_t top = word & 0xF800F800F800F800ULL;
  return ((((top & kLow) + kLow) | top) & ~kLow) == ~kLow;
}

// Writes one unit in one to three bytes and returns the end.
inline unsigned char* encodeUnit(unsigned char* out, std::uint32_t u) {
  if (u < 0x80) {
    *out = static_cast<unsigned char>(u);
    return out + 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return out + 2;
  }
  out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return out + 3;
}

// One bit a lane (lane k is bit k) of a comparison's result.
inline std::uint32_t laneBits(Units8 mask) {
#if defined(__SSE2__)
  __m128i lanes;
  std::memcpy(&lanes, &mask, sizeof lanes);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lanes, _mm_setzero_si128())) &
                                    0xFF);
#else
  const Units8 bits8 = mask & Units8{1, 2, 4, 8, 16, 32, 64, 128};
  std::uint64_t words[2];
  std::memcpy(words, &bits8, sizeof words);
  std::uint64_t bits = words[0] | words[1];
  bits |= bits >> 32;
  bits |= bits >> 16;
  return static_cast<std::uint32_t>(bits & 0xFF);
#endif
}

// True when any bit of the 32 bytes at `p` is set.
inline bool anySet(const void* p) {
#if defined(__SSE2__)
  __m128i halves[2];
  std::memcpy(halves, p, sizeof halves);
  const __m128i both = _mm_or_si128(halves[0], halves[1]);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_setzero_si128())) != 0xFFFF;
#else
  std::uint64_t words[4];
  std::memcpy(words, p, sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) != 0;
#endif
}

// For each set of ASCII lanes among eight two-byte pairs, the order of the bytes to keep: both
// bytes of a pair, or only the first of an ASCII lane.
struct SqueezeTable {
  alignas(16) std::uint8_t order[256][16];
};
constexpr SqueezeTable makeSqueezeTable() {
  SqueezeTable table{};
  for (unsigned ascii = 0; ascii < 256; ++ascii) {
    unsigned n = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      table.order[ascii][n++] = static_cast<std::uint8_t>(2 * lane);
      if ((ascii >> lane & 1) == 0)
        table.order[ascii][n++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
  }
  return table;
}
constexpr SqueezeTable kSqueeze = makeSqueezeTable();

// The bytes of `bytes` in the order `order` gives (a byte shuffle where the compiler offers one).
inline Bytes16 pick(Bytes16 bytes, Bytes16 order) {
#if defined(__clang__)
  Bytes16 picked;
  for (int k = 0; k < 16; ++k) picked[k] = bytes[order[k] & 15];
  return picked;
#else
  return __builtin_shuffle(bytes, order);
#endif
}

// Writes the low byte of every unit of `first` then `second` to `out`: one pack of both where
// the machine has one, rather than a narrowing of each. (By reference: no 32-byte vector
// crosses a call boundary of the default build.)
inline void storeLowBytes(unsigned char* out, const Units16& first, const Units16& second) {
  Bytes32 x;
  Bytes32 y;
  std::memcpy(&x, &first, sizeof x);
  std::memcpy(&y, &second, sizeof y);
  const Bytes32 low =
      __builtin_shufflevector(x, y, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32,
                              34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62);
  std::memcpy(out, &low, sizeof low);
}

// Encodes the text (ending at `units` or its first zero unit) into `out`, which has room for
// all of it up to `outEnd`; returns the number of bytes written. Built for the machine's widest
// vectors where it has them.
QEL_VECTOR_CLONES std::size_t encode(const char16_t* text, std::size_t units, unsigned char* out,
                                     const unsigned char* outEnd) {
  unsigned char* const start = out;
  std::size_t i = 0;
  while (units - i > 16) {
    const char16_t* u = text + i;
    Units16 block;
    std::memcpy(&block, u, sizeof block);
    // A lane outside 1..0x7F (a zero unit included) wraps past 0x7E.
    const Units16 bad = (block - 1) > 0x7E;
    if (!anySet(&bad)) {
      const Bytes16 narrow = __builtin_convertvector(block, Bytes16);
      std::memcpy(out, &narrow, sizeof narrow);
      out += 16;
      i += 16;
      // The run goes on, 64 units at a time with one test of all four quarters, then 32.
      while (units - i >= 64) {
        Units16 a;
        Units16 b;
        Units16 c;
        Units16 d;
        std::memcpy(&a, text + i, sizeof a);
        std::memcpy(&b, text + i + 16, sizeof b);
        std::memcpy(&c, text + i + 32, sizeof c);
        std::memcpy(&d, text + i + 48, sizeof d);
        const Units16 ab = a < b ? a : b;
        const Units16 cd = c < d ? c : d;
        const Units16 least = ab < cd ? ab : cd;
        const Units16 outside = ((a | b | c | d) & 0xFF80) | (least == 0);
        if (anySet(&outside)) break;
        storeLowBytes(out, a, b);
        storeLowBytes(out + 32, c, d);
        out += 64;
        i += 64;
      }
      while (units - i >= 32) {
        Units16 low;
        Units16 high;
        std::memcpy(&low, text + i, sizeof low);
        std::memcpy(&high, text + i + 16, sizeof high);
        const Units16 least = low < high ? low : high;
        const Units16 outside = ((low | high) & 0xFF80) | (least == 0);
        if (anySet(&outside)) break;
        storeLowBytes(out, low, high);
        out += 32;
        i += 32;
      }
      continue;
    }
    // Eight units at a time: ASCII, one or two bytes long (written as a whole 16-byte vector,
    // where that much room is left), all three bytes long, or one by one.
    for (const std::size_t end = i + 16; i < end; i += 8) {
      Units8 group;
      std::memcpy(&group, text + i, sizeof group);
      const Units8 ascii = (group - 1) <= 0x7E;
      const std::uint32_t asciiBits = laneBits(ascii);
      if (asciiBits == 0xFF) {
        const Bytes8 narrow = __builtin_convertvector(group, Bytes8);
        std::memcpy(out, &narrow, sizeof narrow);
        out += 8;
      } else if (outEnd - out >= 16 && laneBits((group - 1) <= 0x7FE) == 0xFF) {
        // Each unit as two bytes, then the second byte of every ASCII unit squeezed out.
        const Units8 lead = (group & ascii) | ((0xC0 | (group >> 6)) & ~ascii);
        const Units8 pair = lead | ((0x80 | (group & 0x3F)) << 8);
        Bytes16 bytes;
        std::memcpy(&bytes, &pair, sizeof bytes);
        Bytes16 order;
        std::memcpy(&order, kSqueeze.order[asciiBits], sizeof order);
        const Bytes16 packed = pick(bytes, order);
        std::memcpy(out, &packed, sizeof packed);
        out += 16 - __builtin_popcount(asciiBits);
      } else if (fourWide(text + i) && fourWide(text + i + 4)) {
        for (int k = 0; k < 8; ++k, out += 3) {
          const std::uint32_t w = text[i + k];
          out[0] = static_cast<unsigned char>(0xE0 | (w >> 12));
          out[1] = static_cast<unsigned char>(0x80 | ((w >> 6) & 0x3F));
          out[2] = static_cast<unsigned char>(0x80 | (w & 0x3F));
        }
      } else {
        for (int k = 0; k < 8; ++k) {
          if (text[i + k] == 0) return static_cast<std::size_t>(out - start);
          out = encodeUnit(out, text[i + k]);
        }
      }
    }
  }
  // The tail: eight ASCII units at a time while they last, then one by one.
  while (units - i >= 8) {
    Units8 group;
    std::memcpy(&group, text + i, sizeof group);
    if (laneBits((group - 1) <= 0x7E) != 0xFF) break;
    const Bytes8 narrow = __builtin_convertvector(group, Bytes8);
    std::memcpy(out, &narrow, sizeof narrow);
    out += 8;
    i += 8;
  }
  for (; i < units && text[i] != 0; ++i) out = encodeUnit(out, text[i]);
  return static_cast<std::size_t>(out - start);
}

// The UTF-8 size of the text (ending at `units` or its first zero unit): one byte a unit, one
// more from 0x80, one more from 0x800.
std::size_t encodedSize(const char16_t* text, std::size_t units) {
  std::size_t bytes = 0;
  std::size_t i = 0;
  while (units - i >= 8) {
    // Each lane gains at most 2 per step: 4096 steps cannot overflow 16 bits.
    const std::size_t steps = std::min<std::size_t>((units - i) / 8, 4096);
    Units8 extra{};
    Units8 zero{};
    for (std::size_t step = 0; step < steps; ++step) {
      Units8 u;
      std::memcpy(&u, text + i + step * 8, sizeof u);
      extra -= (u >= 0x80) + (u >= 0x800);  // a true lane compares as all ones, i.e. -1
      zero |= (u == 0);
    }
    bool ended = false;
    for (int lane = 0; lane < 8; ++lane) ended |= zero[lane] != 0;
    if (ended) break;  // the terminator lies in this chunk: counted unit by unit below
    bytes += steps * 8;
    for (int lane = 0; lane < 8; ++lane) bytes += extra[lane];
    i += steps * 8;
  }
  for (; i < units && text[i] != 0; ++i) bytes += 1 + (text[i] >= 0x80) + (text[i] >= 0x800);
  return bytes;
}

// The length in bytes of the sequence that starts with `lead` (which is not 0).
inline std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  return (lead & 0xE0) == 0xC0 ? 2 : 3;
}

// Decodes the text (ending at `length` bytes or its first zero byte; a sequence cut off by
// either yields nothing) into `out`, which has room for one unit a byte; returns the number
// of units written. Built for the machine's widest vectors where it has them.
QEL_VECTOR_CLONES std::size_t decode(const unsigned char* in, std::size_t length, char16_t* out) {
  char16_t* const start = out;
  std::size_t i = 0;
  // At least 34 bytes left: the sequences below may start at the block's last byte and read
  // two more.
  while (length - i >= 34) {
    Bytes32 block;
    std::memcpy(&block, in + i, sizeof block);
    // A byte outside 1..0x7F (a zero byte included) wraps past 0x7E.
    const Bytes32 bad = (block - 1) > 0x7E;
    if (!anySet(&bad)) {
      const Units32 wide = __builtin_convertvector(block, Units32);
      std::memcpy(out, &wide, sizeof wide);
      out += 32;
      i += 32;
      continue;
    }
    // Sequence by sequence over the next 32 bytes (or up to two more), so a run of non-ASCII
    // text is not tested for ASCII before every sequence.
    for (const std::size_t end = i + 32; i < end;) {
      const unsigned char b = in[i];
      if (b < 0x80) {
        // Words and spaces between the other sequences: eight ASCII bytes at once where the
        // next eight are (none of them zero).
        if (length - i >= 8) {
          std::uint64_t w;
          std::memcpy(&w, in + i, sizeof w);
          constexpr std::uint64_t kOnes = 0x0101010101010101;
          constexpr std::uint64_t kHighs = 0x8080808080808080;
          if (((w | ((w - kOnes) & ~w)) & kHighs) == 0) {
            Bytes8 eight;
            std::memcpy(&eight, &w, sizeof eight);
            const Units8 wide = __builtin_convertvector(eight, Units8);
            std::memcpy(out, &wide, sizeof wide);
            out += 8;
            i += 8;
            continue;
          }
        }
        if (b == 0) return static_cast<std::size_t>(out - start);
        *out++ = b;
        i += 1;
      } else if ((b & 0xE0) == 0xC0) {
        if (in[i + 1] == 0) return static_cast<std::size_t>(out - start);
        *out++ = static_cast<char16_t>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
        i += 2;
      } else {
        if (in[i + 1] == 0 || in[i + 2] == 0) return static_cast<std::size_t>(out - start);
        *out++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                       (in[i + 2] & 0x3F));
        i += 3;
      }
    }
  }
  while (i < length) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      if (b == 0) break;
      *out++ = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if (length - i < 2 || in[i + 1] == 0) break;
      *out++ = static_cast<char16_t>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
      i += 2;
    } else {
      if (length - i < 3 || in[i + 1] == 0 || in[i + 2] == 0) break;
      *out++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                     (in[i + 2] & 0x3F));
      i += 3;
    }
  }
  return static_cast<std::size_t>(out - start);
}

// The number of units `decode` writes, without writing them.
std::size_t decodedSize(const unsigned char* in, std::size_t length) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < length) {
    if (length - i >= 16 && asciiBytes(load64(in + i)) && asciiBytes(load64(in + i + 8))) {
      units += 16;
      i += 16;
      continue;
    }
    const unsigned char b = in[i];
    if (b == 0) break;
    const std::size_t size = sequenceLength(b);
    if (length - i < size) break;
    if (size >= 2 && in[i + 1] == 0) break;
    if (size == 3 && in[i + 2] == 0) break;
    ++units;
    i += size;
  }
  return units;
}

// Fills a string of at most `bound` units through `write(data)`, which returns the count it
// wrote, without clearing the room first where the library allows it.
template <typename String, typename Write>
String filled(std::size_t bound, Write write) {
  String result;
#if defined(__cpp_lib_string_resize_and_overwrite)
  result.resize_and_overwrite(
      bound, [&](typename String::value_type* data, std::size_t) { return write(data); });
#else
  result.resize(bound);
  result.resize(write(result.data()));
#endif
  return result;
}

}  // namespace

std::string wcstoutf8(const char16_t* text) {
  return text == nullptr ? std::string()
                         : wcstoutf8(text, std::char_traits<char16_t>::length(text));
}

std::string wcstoutf8(const char16_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  // The exact size first, so the string holds no more than the text needs.
  const std::size_t size = encodedSize(text, length);
  return filled<std::string>(size, [&](char* data) {
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    return encode(text, length, bytes, bytes + size);
  });
}

std::size_t wcstoutf8(const char16_t* text, std::size_t length, char* out, std::size_t capacity) {
  if (text == nullptr || length == 0) return 0;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  // Room for three bytes a unit holds any text; a smaller buffer is measured first.
  if (capacity / 3 >= length) return encode(text, length, bytes, bytes + capacity);
  const std::size_t size = encodedSize(text, length);
  return size <= capacity ? encode(text, length, bytes, bytes + capacity) : size;
}

std::u16string utf8towcs(const char* text) {
  return text == nullptr ? std::u16string() : utf8towcs(text, std::strlen(text));
}

std::u16string utf8towcs(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  // No unit comes from fewer than one byte, so `length` units always suffice.
  return filled<std::u16string>(length, [&](char16_t* data) {
    return decode(reinterpret_cast<const unsigned char*>(text), length, data);
  });
}

std::size_t utf8towcs(const char* text, std::size_t length, char16_t* out, std::size_t capacity) {
  if (text == nullptr || length == 0) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  if (capacity >= length) return decode(in, length, out);
  const std::size_t size = decodedSize(in, length);
  return size <= capacity ? decode(in, length, out) : size;
}

std::uint32_t utf8len(const char* text) {
  if (text == nullptr) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  // Walks lead bytes only; a sequence counts when none of its bytes is the terminator.
  std::size_t i = 0;
  while (in[i] != 0) {
    const std::size_t size = sequenceLength(in[i]);
    if (size >= 2 && in[i + 1] == 0) break;
    if (size == 3 && in[i + 2] == 0) break;
    i += size;
  }
  return static_cast<std::uint32_t>(i);
}

}  // namespace QelUtf8
