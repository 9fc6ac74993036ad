/*
 * Works out from its fixed header how many bytes a leading tag occupies.
 */
#include "src/codec/id3_tag_size.h"

#include <cstring>

namespace qel::detail {

std::uint32_t id3TagSize(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (std::memcmp(b, "ID3", 3) != 0 && std::memcmp(b, "ea3", 3) != 0) return 0;
  // Each size byte is worth seven bits: hex 00 00 01 76 gives 128 + 118 = 246.
  const std::uint32_t body =
      (std::uint32_t{b[6]} << 21) | (std::uint32_t{b[7]} << 14) | (std::uint32_t{b[8]} << 7) | b[9];
  const std::uint32_t footer = (b[5] & 0x10) != 0 ? 10 : 0;
  return kId3TagHeaderSize + body + footer;
}

}  // namespace qel::detail
