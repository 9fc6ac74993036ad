// The codec parameter record: filling it from a mode, and its predicates.
#include <qelutils/codec.h>

#include "src/foundation/throw.h"

namespace Ov3 {

Param getParam(std::int32_t mode) {
  qel::detail::qelThrowf(QelError::InvalidMode, "invalid ov3-mode: 0x%x",
                         static_cast<unsigned>(mode));
}

std::int32_t bitRateToMode(std::uint32_t, QelCodecType) { return -1; }
std::int32_t suSizeToMode(std::uint32_t, QelCodecType) { return -1; }
std::int32_t ov5DecodeParamToMode(std::uint32_t, OvxSamplingFrequency, OvxChannelConfig) {
  return -1;
}
std::uint32_t pcmSizeToTotalSu(std::uint32_t, std::uint32_t, QelCodecType) { return 0; }

bool Param::isLossLess() const { return false; }
bool Param::isAac() const { return false; }
bool Param::isAacAdts() const { return false; }
bool Param::isAacRaw() const { return false; }
bool Param::getCoreCodecParam(Param&) const { return false; }

}  // namespace Ov3
