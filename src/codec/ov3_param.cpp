// The codec parameter record: filling it from a mode, the table look-ups, and its predicates.
#include <limits>

#include <qelutils/codec.h>

#include "src/codec/ov3_mode_table.h"
#include "src/foundation/throw.h"

namespace Ov3 {
namespace {

using qel::detail::kModeCount;

constexpr std::int32_t kLpcmMode = 16;
constexpr std::int32_t kReservedMode = 21;
constexpr std::uint32_t kBlockBytes = 16320;

// The mode's top byte, taken with sign, so every negative mode has a negative top byte.
std::int32_t topByte(std::int32_t mode) { return mode >> 24; }

[[noreturn]] void throwInvalidMode(std::int32_t mode) {
  qel::detail::qelThrowf(QelError::InvalidMode, "invalid ov3-mode: 0x%x",
                         static_cast<unsigned>(mode));
}

// Codec type, PCM size and family of the table modes that the mode number alone decides.
void applyFamily(Param& p) {
  const std::int32_t m = p.mode;
  if (m >= 0 && m <= 7) {
    p.pcmBytesPerSu = 4096;
    p.codecType = QEL_CODEC_OV3;
    p.ovxCodecInfo = 0;
    p.familyCode = 1;
  } else if ((m >= 8 && m <= 15) || (m >= 17 && m <= 20)) {
    p.pcmBytesPerSu = 8192;
    p.codecType = QEL_CODEC_OVX;
    p.familyCode = 7;
    // Sampling-frequency code 1 (44100 Hz) and the channel code from channelMode.
    p.ovxCodecInfo = static_cast<std::uint16_t>((p.suSize / 8 - 1) | ((p.channelMode | 8U) << 10));
  } else if (m == 22) {
    p.codecType = QEL_CODEC_LOSSLESS_OV3;
  } else if ((m >= 23 && m <= 26) || (m >= 30 && m <= 34)) {
    p.codecType = QEL_CODEC_LOSSLESS_OVX;
  } else if (m >= 27 && m <= 29) {
    p.codecType = QEL_CODEC_LOSSLESS;
  }
}

bool isLosslessType(QelCodecType type) {
  return type == QEL_CODEC_LOSSLESS || type == QEL_CODEC_LOSSLESS_OV3 ||
         type == QEL_CODEC_LOSSLESS_OVX;
}

// The fields that follow from the others. Every path here has a non-zero suSize and
// pcmBytesPerSu (AAC type 3, which would have none, is refused before).
void applyDerived(Param& p) {
  p.susPerBlock = kBlockBytes / p.suSize;
  if (kBlockBytes % p.suSize == 0 && p.codecType != QEL_CODEC_LPCM) --p.susPerBlock;
  p.alignBytes = isLosslessType(p.codecType) ? 8 : p.suSize;
  p.exactBitRate = static_cast<std::uint32_t>(static_cast<double>(p.samplingFrequency) *
                                              static_cast<double>(p.suSize) * 32.0 /
                                              static_cast<double>(p.pcmBytesPerSu));
}

void fillLpcm(Param& p) {
  p.suSize = 64;
  p.pcmBytesPerSu = 64;
  p.bitRate = 1411200;
  p.channels = 2;
  p.codecType = QEL_CODEC_LPCM;
  p.ovxCodecInfo = 0;
  p.familyCode = 0;
  p.isPcm = true;
}

Param fillOvx(Param p) {
  const auto w = static_cast<std::uint16_t>(p.mode & 0xFFFF);
  p.ovxCodecInfo = w;
  p.channelMode = (w >> 10) & 7U;
  p.channels = p.channelMode;
  p.suSize = (w & 0x3FFU) * 8 + 8;
  p.codecType = QEL_CODEC_OVX;
  p.pcmBytesPerSu = 8192;
  switch (w >> 13) {
    case OVX_SF_32000:
      p.samplingFrequency = 32000;
      break;
    case OVX_SF_44100:
      p.samplingFrequency = 44100;
      break;
    case OVX_SF_48000:
      p.samplingFrequency = 48000;
      break;
    default:
      qel::detail::qelThrowf(QelError::InvalidMode, "OVX: invalid codecInfo: 0x%x",
                             static_cast<unsigned>(w));
  }
  // Unsigned 32-bit arithmetic, rounded down to a multiple of 2000.
  p.bitRate = (p.samplingFrequency * p.suSize * 8U) >> 11;
  p.bitRate -= p.bitRate % 2000;
  p.familyCode = 7;
  // A 44100 Hz word whose SU size is a table OVX size is that table mode (the channel code of
  // the word is not compared).
  const std::int32_t tableMode = suSizeToMode(p.suSize, QEL_CODEC_OVX);
  if (tableMode >= 0 && p.samplingFrequency == 44100) return getParam(tableMode);
  applyDerived(p);
  return p;
}

Param fillAac(Param p) {
  if (((static_cast<std::uint32_t>(p.mode) >> 18) & 3U) == 3) {
    // Type 3 has no meaning and no PCM size per SU; refuse it rather than divide by zero.
    throwInvalidMode(p.mode);
  }
  const AacCodecInfo info(p.mode);
  const std::uint32_t c = info.getChannelConfig();
  p.channels = c == 7 ? 8 : c;
  p.channelMode = c == 1 ? 1 : 2;
  p.suSize = 16;
  switch (info.getAacType()) {
    case AacCodecInfo::kPlain:
      p.codecType = QEL_CODEC_AAC;
      p.pcmBytesPerSu = 4096;
      break;
    case AacCodecInfo::kSbr:
      p.codecType = QEL_CODEC_AAC_SBR;
      p.pcmBytesPerSu = 8192;
      break;
    default:
      p.codecType = QEL_CODEC_AAC_SBR_PS;
      p.pcmBytesPerSu = 8192;
      break;
  }
  p.samplingFrequency = info.getSamplingFrequency();
  p.bitRate = info.getBitrate();
  p.familyCode = 0;
  applyDerived(p);
  return p;
}

}  // namespace

Param getParam(std::int32_t mode) {
  Param p{};
  p.mode = mode;
  p.emphasis = false;
  p.isPcm = false;
  p.samplingFrequency = 44100;

  if (mode >= 0 && mode <= 20 && mode != kLpcmMode) {
    const auto& row = qel::detail::kPrimaryRows[static_cast<std::size_t>(mode)];
    p.channelMode = row.channelMode;
    p.bitRate = row.bitRate;
    p.suSize = row.suSize;
    p.channels = row.channels;
  } else if (mode == kLpcmMode) {
    fillLpcm(p);
  } else if (mode == kReservedMode) {
    return p;
  } else if (const auto core = qel::detail::coreModeOf(mode)) {
    p = getParam(*core);
    p.mode = mode;
  } else if (mode >= 27 && mode <= 29) {
    p = getParam(kLpcmMode);
    p.mode = mode;
  } else {
    switch (topByte(mode)) {
      case 0x03:
        return fillOvx(p);
      case 0x09:
      case 0x0A:
        return fillAac(p);
      case 0x04:
        return getParam(kLpcmMode);
      default:
        throwInvalidMode(mode);
    }
  }
  applyFamily(p);
  applyDerived(p);
  return p;
}

std::int32_t bitRateToMode(std::uint32_t bitRate, QelCodecType type) {
  const auto& table = qel::detail::modeTable();
  for (std::int32_t mode = 0; mode < kModeCount; ++mode) {
    const Param& p = table[static_cast<std::size_t>(mode)];
    if (p.bitRate == bitRate && p.codecType == type) return mode;
  }
  return -1;
}

std::int32_t suSizeToMode(std::uint32_t suSize, QelCodecType type) {
  const auto& table = qel::detail::modeTable();
  for (std::int32_t mode = 0; mode < kModeCount; ++mode) {
    const Param& p = table[static_cast<std::size_t>(mode)];
    if (p.suSize == suSize && p.codecType == type) return mode;
  }
  return -1;
}

std::int32_t ov5DecodeParamToMode(std::uint32_t suSize, OvxSamplingFrequency sf,
                                  OvxChannelConfig ch) {
  const std::uint32_t high = (((static_cast<std::uint32_t>(sf) | 0x1800U) << 3) | ch) << 10;
  return static_cast<std::int32_t>(high | ((suSize >> 3) - 1U));
}

std::uint32_t pcmSizeToTotalSu(std::uint32_t pcmSize, std::uint32_t pcmBytesPerSu,
                               QelCodecType type) {
  if (pcmSize == 0 || pcmBytesPerSu == 0) return 0;
  // In 64 bits, so neither the rounding nor the two extra SUs can wrap; a count that does not
  // fit is given as the largest one.
  const std::uint64_t units = (std::uint64_t{pcmSize} + pcmBytesPerSu - 1) / pcmBytesPerSu;
  std::uint64_t total = 0;
  switch (type) {
    case QEL_CODEC_LPCM:
    case QEL_CODEC_AAC:
    case QEL_CODEC_AAC_SBR:
    case QEL_CODEC_AAC_SBR_PS:
      total = units;
      break;
    case QEL_CODEC_OV3:
    case QEL_CODEC_OVX:
      // The codec's delay: two SUs more than the PCM fills.
      total = units + 2;
      break;
    default:
      return 0;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(total < kMax ? total : kMax);
}

bool Param::isLossLess() const { return isLosslessType(codecType); }

bool Param::isAac() const { return isAacAdts() || isAacRaw(); }

bool Param::isAacAdts() const { return (static_cast<std::uint32_t>(mode) >> 24) == 0x09; }

bool Param::isAacRaw() const { return (static_cast<std::uint32_t>(mode) >> 24) == 0x0A; }

bool Param::getCoreCodecParam(Param& core) const {
  const auto coreMode = qel::detail::coreModeOf(mode);
  if (!coreMode) return false;
  core = getParam(*coreMode);
  return true;
}

}  // namespace Ov3
