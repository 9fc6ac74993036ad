/*
 * Converts between packed codec-info bytes and Ov3::Param records. Ovp packs and unpacks the bits,
 * and the Ov3 mode table supplies the fields that the bytes do not carry.
 */
#include "src/codec/ov3_codec_info.h"

#include <qelutils/ovp.h>

#include "src/foundation/throw.h"

namespace qel::detail {

void readOv3CodecInfo(const std::uint8_t* info, Ov3::Param& p, const char* lineEnd) {
  std::uint32_t joint = 0, emphasis = 0, samplingCode = 0, frameLength = 0;
  Ovp::getOv3CodecInfo(info, joint, emphasis, samplingCode, frameLength);
  // The stored length counts 8-byte units: 48 gives an SU size of 384, which is mode 5.
  const std::int32_t mode = Ov3::suSizeToMode(frameLength * 8, QEL_CODEC_OV3);
  if (mode < 0) {
    qelThrowf(QelError::InvalidData, "OVP/OV3: invalid frameLength: %d%s",
              static_cast<int>(frameLength), lineEnd);
  }
  // This replaces the whole record, so the flags from `info` must be set after it.
  p = Ov3::getParam(mode);
  if (samplingCode != 1) {
    qelThrowf(QelError::InvalidData, "OVP/OV3: invalid sampling-frequency: %d%s",
              static_cast<int>(samplingCode), lineEnd);
  }
  p.samplingFrequency = 44100;
  p.emphasis = emphasis != 0;
  p.channelMode = joint != 0 ? 1 : 0;
}

Ov3::Param readOvxCodecInfo(const std::uint8_t* info) {
  std::uint32_t samplingCode = 0, channelConfig = 0, frameLengthField = 0;
  Ovp::getOvxCodecInfo(info, samplingCode, channelConfig, frameLengthField);
  // The OVX field holds one less than the length in 8-byte units: 23 gives 24 * 8 = 192, which is
  // mode 10 at sampling code 1.
  return Ov3::getParam(Ov3::ov5DecodeParamToMode((frameLengthField + 1) * 8,
                                                 static_cast<OvxSamplingFrequency>(samplingCode),
                                                 static_cast<OvxChannelConfig>(channelConfig)));
}

void writeOv3CodecInfo(std::uint8_t* out, const Ov3::Param& p) {
  Ovp::setOv3CodecInfo(out, p.channelMode == 1 ? 1 : 0, p.emphasis ? 1 : 0, 1, p.suSize / 8);
}

}  // namespace qel::detail
