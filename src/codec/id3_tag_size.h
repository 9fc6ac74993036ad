// Size of the optional ID3v2-style tag in front of an EA3 or OVP header.
#pragma once

#include <cstdint>

namespace qel::detail {

// Length of the tag header that the size is read from.
inline constexpr std::uint32_t kId3TagHeaderSize = 10;

// The whole tag's size (header, body, footer) when the first three bytes are "ID3" or "ea3",
// else 0. Reads exactly the first 10 bytes at `p`. The four size bytes are OR-ed as shifted
// without clearing their top bits, as stored files expect; the result is at most 0x20000013.
std::uint32_t id3TagSize(const void* p);

}  // namespace qel::detail
