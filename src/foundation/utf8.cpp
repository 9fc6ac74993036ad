// UTF-16/UTF-8 conversion limited to three-byte sequences, unit by unit.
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

// The length in bytes of the sequence that starts with `lead` (which is not 0).
inline std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  return (lead & 0xE0) == 0xC0 ? 2 : 3;
}

}  // namespace

std::string wcstoutf8(const char16_t* text) {
  std::string result;
  if (text == nullptr) return result;
  // One pass for the exact size, so the second writes through a plain pointer.
  std::size_t units = 0;
  std::size_t bytes = 0;
  for (; text[units] != 0; ++units) {
    const char16_t u = text[units];
    bytes += 1 + (u >= 0x80) + (u >= 0x800);
  }
  result.resize(bytes);
  auto* out = reinterpret_cast<unsigned char*>(result.data());
  std::size_t i = 0;
  while (i < units) {
    if (i + 4 <= units && fourAscii(text + i)) {
      out[0] = static_cast<unsigned char>(text[i]);
      out[1] = static_cast<unsigned char>(text[i + 1]);
      out[2] = static_cast<unsigned char>(text[i + 2]);
      out[3] = static_cast<unsigned char>(text[i + 3]);
      out += 4;
      i += 4;
      continue;
    }
    const char16_t u = text[i++];
    if (u < 0x80) {
      *out++ = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
      out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      out += 2;
    } else {
      out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
      out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      out += 3;
    }
  }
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
