// The first six fields of a parameter record as the 32-bit words that file records keep.
//
// Those records (wave-ov3 information, the codec words of a protected-file header) hold mode,
// channelMode, bitRate, suSize, emphasis and channels as six words. Copy them field by field:
// emphasis is one byte in Ov3::Param, and the padding after it must not reach a word.
#pragma once

#include <array>
#include <cstdint>

#include <qelutils/codec.h>

namespace qel::detail {

// The six words, emphasis as 0 or 1.
inline std::array<std::uint32_t, 6> leadingWords(const Ov3::Param& p) {
  return {static_cast<std::uint32_t>(p.mode),
          p.channelMode,
          p.bitRate,
          p.suSize,
          p.emphasis ? 1U : 0U,
          p.channels};
}

// Writes the six fields into a wave-ov3 record; its other fields are untouched.
inline void setLeadingFields(WaveOv3Info& out, const Ov3::Param& p) {
  out.mode = p.mode;
  out.channelMode = p.channelMode;
  out.bitRate = p.bitRate;
  out.suSize = p.suSize;
  out.emphasis = p.emphasis ? 1U : 0U;
  out.channels = p.channels;
}

}  // namespace qel::detail
