// Decoding of 4-byte MPEG audio frame headers, shared by the frame search and its callers.
#pragma once

#include <cstdint>

#include <qelutils/mpeg.h>

namespace qel::detail {

// A cheap first test of four bytes: sync, version, layer, bit-rate and frequency codes that
// can start a frame. Every header that decodes passes it; most noise fails on the first byte.
inline bool maybeFrameHeader(const std::uint8_t* b) {
  if (b[0] != 0xFF) return false;
  const unsigned top = b[1] & 0xF0u;
  if (top != 0xF0u && top != 0xE0u) return false;
  if ((b[1] & 0x06u) == 0) return false;
  const unsigned rate = b[2] >> 4;
  return rate != 0 && rate != 15 && (b[2] & 0x0Cu) != 0x0Cu;
}

}  // namespace qel::detail
