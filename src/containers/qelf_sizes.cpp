// Sizes, SU counts and durations from the values of a QELF header.
#include <cstdint>

#include <qelutils/codec.h>
#include <qelutils/qelf.h>

#include "src/foundation/throw.h"

namespace {

// Samples per second over samples per SU: SUs per second.
constexpr double kOvxSusPerSecond = 44100.0 / 2048.0;
constexpr double kOv3SusPerSecond = 44100.0 / 1024.0;
// Octets per second of 44100 Hz 16-bit stereo PCM.
constexpr double kPcmBytesPerSecond = 176400.0;
constexpr double kUnitsPerSecond = 10000000.0;

std::uint64_t ceilDiv(std::uint64_t x, std::uint64_t d) { return (x + d - 1) / d; }

// The first SU of OV3 and OVX data holds no samples that count.
bool skipsFirstSu(std::uint32_t type) { return type == QEL_CODEC_OV3 || type == QEL_CODEC_OVX; }

}  // namespace

void calcOv3SizeForPcm(std::uint32_t mode, std::uint32_t pcmSize, std::uint32_t& ov3Size,
                       std::uint32_t& storedSize) {
  const Ov3::Param p = Ov3::getParam(static_cast<std::int32_t>(mode));
  if (p.pcmBytesPerSu == 0 || p.suSize == 0 || p.susPerBlock == 0) {
    qel::detail::qelThrowf(QelError::System, "calcOv3SizeForPcm: mode 0x%x has no SU sizes", mode);
  }
  // In 64 bits: a large PCM size must fail, not wrap into a small stored size.
  const std::uint64_t encoded = ceilDiv(pcmSize, p.pcmBytesPerSu) * p.suSize;
  const std::uint64_t block = std::uint64_t{p.suSize} * p.susPerBlock;
  const std::uint64_t stored = encoded + 16 * ceilDiv(encoded, block);
  if (stored > UINT32_MAX) {
    qel::detail::qelThrowf(QelError::System,
                           "calcOv3SizeForPcm: %u octets of PCM exceed 4 GiB when stored", pcmSize);
  }
  ov3Size = static_cast<std::uint32_t>(encoded);
  storedSize = static_cast<std::uint32_t>(stored);
}

bool calcQelOv3Duration(const QelFileParam& param, std::int64_t* duration) {
  if (duration == nullptr) return false;
  *duration = 0;
  const double su = param.suSize;
  const double n = param.contentSize;
  if (param.suSize == 0 || param.contentSize == 0) return false;
  if (skipsFirstSu(param.codecType) && param.contentSize < param.suSize) return false;
  double value = 0;
  switch (param.codecType) {
    case QEL_CODEC_OVX:
      value = (n - su) / (su * kOvxSusPerSecond) * kUnitsPerSecond;
      break;
    case QEL_CODEC_OV3:
      value = (n - su) / (su * kOv3SusPerSecond) * kUnitsPerSecond;
      break;
    case QEL_CODEC_LPCM:
      value = n / kPcmBytesPerSecond * kUnitsPerSecond;
      break;
    default:
      return false;
  }
  *duration = static_cast<std::int64_t>(value);
  return true;
}

bool calcQelOv3TotalSu(const QelFileParam& param, std::uint32_t* totalSu) {
  if (totalSu == nullptr) return false;
  *totalSu = 0;
  if (param.suSize == 0) return false;
  const std::uint32_t whole = param.contentSize / param.suSize;
  if (skipsFirstSu(param.codecType)) {
    if (whole == 0) return false;
    *totalSu = whole - 1;
  } else {
    *totalSu = whole;
  }
  return true;
}
