// Codec fields of the Pxa storage-card audio format, turned into mode numbers.
#include <qelutils/codec.h>
#include <qelutils/wma.h>

#include "src/base/endian.h"

namespace {

constexpr std::uint32_t kTrackInfoSize = 80;
constexpr std::uint32_t kTrackModeOffset = 44;
constexpr std::uint32_t kCodecInfoSize = 4;
constexpr std::uint8_t kCodecOv3 = 0;
constexpr std::uint8_t kCodecOvx = 1;

}  // namespace

// The mode sits in bits 4-6 of one byte. Bits 1-3 must be clear, while bits 0 and 7 are ignored:
// 0x21 gives mode 2 and 0x22 gives -1.
std::int32_t PxaFormatUtil::trkinfToMode(const void* trkinf, std::uint32_t size) {
  if (trkinf == nullptr || size < kTrackInfoSize) return -1;
  const std::uint8_t b = static_cast<const std::uint8_t*>(trkinf)[kTrackModeOffset];
  if ((b & 0x0E) != 0) return -1;
  return (b >> 4) & 7;
}

std::int32_t PxaFormatUtil::codecInfoToMode(const void* codecInfo, std::uint32_t size) {
  if (codecInfo == nullptr || size < kCodecInfoSize) return -1;
  const auto* b = static_cast<const std::uint8_t*>(codecInfo);
  const std::uint16_t w = qel::detail::be::load16(b + 2);
  // The big-endian word packs a 3-bit frequency code, a 3-bit channel configuration and a 10-bit
  // size in units of 8, stored less one. 0x282F gives frequency 1, channels 2 and 47 * 8 + 8 = 384
  // octets.
  const std::uint32_t suSize = (w & 0x3FFu) * 8 + 8;
  // OV3 takes its mode from the size alone; the upper six bits are not looked at.
  if (b[0] == kCodecOv3) return Ov3::suSizeToMode(suSize, QEL_CODEC_OV3);
  if (b[0] == kCodecOvx) {
    const std::uint32_t sf = w >> 13;
    // Sampling-frequency codes 3-7 name no frequency; such a mode would only be refused later.
    if (sf > OVX_SF_48000) return -1;
    return Ov3::ov5DecodeParamToMode(suSize, static_cast<OvxSamplingFrequency>(sf),
                                     static_cast<OvxChannelConfig>((w >> 10) & 7));
  }
  return -1;
}
