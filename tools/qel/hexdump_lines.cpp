#include "hexdump_lines.h"

#include <array>
#include <cstring>

namespace qel::tool {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// "XX " for each byte value, and the character each one shows as (printable ASCII, as the C
// locale's isprint, else ".").
struct Tables {
  std::array<std::array<char, 3>, 256> pairs{};
  std::array<char, 256> shown{};
  constexpr Tables() {
    for (int b = 0; b < 256; ++b) {
      pairs[b] = {kHex[b >> 4], kHex[b & 15], ' '};
      shown[b] = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
  }
};

constexpr Tables kTables;

// Writes the offset column: eight digits, or as many as a larger offset needs.
char* putOffset(char* at, std::uint64_t offset) {
  int digits = 8;
  while (digits < 16 && (offset >> (4 * digits)) != 0) ++digits;
  for (int i = digits - 1; i >= 0; --i) *at++ = kHex[(offset >> (4 * i)) & 15];
  return at;
}

}  // namespace

void appendHexdumpLines(std::string& out, const unsigned char* bytes, std::size_t count,
                        std::uint32_t width, std::uint64_t offset) {
  if (count == 0 || width == 0) return;
  const std::size_t lines = (count + width - 1) / width;
  const std::size_t lineMost = 16 + 2 + 3 * std::size_t{width} + 2 + width + 1;
  const std::size_t start = out.size();
  out.resize(start + lines * lineMost);
  char* at = out.data() + start;
  for (std::size_t done = 0; done < count; done += width, offset += width) {
    const std::size_t n = count - done < width ? count - done : width;
    const unsigned char* line = bytes + done;
    at = putOffset(at, offset);
    *at++ = '|';
    *at++ = ' ';
    for (std::size_t i = 0; i < n; ++i, at += 3) std::memcpy(at, kTables.pairs[line[i]].data(), 3);
    if (n < width) {
      std::memset(at, ' ', 3 * (width - n));
      at += 3 * (width - n);
    }
    *at++ = '|';
    *at++ = ' ';
    for (std::size_t i = 0; i < n; ++i) *at++ = kTables.shown[line[i]];
    *at++ = '\n';
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace qel::tool
