// UTF-16/UTF-8 conversion limited to three-byte sequences, unit by unit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <qelutils/text.h>

namespace QelUtf8 {
namespace {

// True when the eight bytes at `p` are all below 0x80.
inline bool eightAscii(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

// True when the four units at `p` are all below 0x80.
inline bool fourAscii(const char16_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0xFF80FF80FF80FF80ULL) == 0;
}

// The number of units before the terminator; reads no unit after it.
std::size_t unitCount(const char16_t* text) {
  std::size_t n = 0;
  for (;; n += 4) {
    if (text[n] == 0) return n;
    if (text[n + 1] == 0) return n + 1;
    if (text[n + 2] == 0) return n + 2;
    if (text[n + 3] == 0) return n + 3;
  }
}

// Eight units as one vector (a GCC and Clang extension), so counting does not depend on the
// optimiser's choice to vectorise.
using Units8 = std::uint16_t __attribute__((vector_size(16)));

// The UTF-8 size of `units` units: one byte each, one more from 0x80, one more from 0x800.
std::size_t encodedSize(const char16_t* text, std::size_t units) {
  std::size_t bytes = units;
  std::size_t i = 0;
  while (units - i >= 8) {
    // Each lane gains at most 2 per step: 4096 steps cannot overflow 16 bits.
    const std::size_t steps = std::min<std::size_t>((units - i) / 8, 4096);
    Units8 extra{};
    for (std::size_t step = 0; step < steps; ++step, i += 8) {
      Units8 u;
      std::memcpy(&u, text + i, sizeof u);
      extra -= (u >= 0x80) + (u >= 0x800);  // a true lane compares as all ones, i.e. -1
    }
    for (int lane = 0; lane < 8; ++lane) bytes += extra[lane];
  }
  for (; i < units; ++i) bytes += (text[i] >= 0x80) + (text[i] >= 0x800);
  return bytes;
}

// True when the four units at `p` are all at least 0x800.
inline bool fourWide(const char16_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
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

// The length in bytes of the sequence that starts with `lead` (which is not 0).
inline std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  return (lead & 0xE0) == 0xC0 ? 2 : 3;
}

}  // namespace

std::string wcstoutf8(const char16_t* text) {
  std::string result;
  if (text == nullptr) return result;
  const std::size_t units = unitCount(text);
  // The exact size first, so the encoding writes through a plain pointer.
  result.resize(encodedSize(text, units));
  auto* out = reinterpret_cast<unsigned char*>(result.data());
  // Runs of four ASCII or four three-byte units skip the per-unit choice.
  std::size_t i = 0;
  for (; i + 4 <= units; i += 4) {
    const char16_t* u = text + i;
    if (fourAscii(u)) {
      for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(u[k]);
      out += 4;
    } else if (fourWide(u)) {
      for (int k = 0; k < 4; ++k, out += 3) {
        out[0] = static_cast<unsigned char>(0xE0 | (u[k] >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((u[k] >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (u[k] & 0x3F));
      }
    } else {
      for (int k = 0; k < 4; ++k) out = encodeUnit(out, u[k]);
    }
  }
  for (; i < units; ++i) out = encodeUnit(out, text[i]);
  return result;
}

std::u16string utf8towcs(const char* text) {
  std::u16string result;
  if (text == nullptr) return result;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  // Every byte before the terminator is non-zero, so a sequence is whole when it ends before
  // `length`; no unit comes from fewer than one byte, so `length` units always suffice.
  const std::size_t length = std::strlen(text);
  result.resize(length);
  char16_t* out = result.data();
  std::size_t i = 0;
  while (i < length) {
    if (i + 8 <= length && eightAscii(in + i)) {
      for (int k = 0; k < 8; ++k) out[k] = in[i + k];
      out += 8;
      i += 8;
      continue;
    }
    const unsigned char b = in[i];
    const std::size_t size = sequenceLength(b);
    if (size > length - i) break;  // cut off by the terminator
    if (size == 1) {
      *out++ = b;
    } else if (size == 2) {
      *out++ = static_cast<char16_t>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
    } else {
      *out++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                     (in[i + 2] & 0x3F));
    }
    i += size;
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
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
