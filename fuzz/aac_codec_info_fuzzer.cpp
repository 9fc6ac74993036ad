// AAC codec information from arbitrary bytes and modes, and the parameter record of arbitrary
// mode numbers: only the library's own exception may come out.
#include <cstddef>
#include <cstdint>

#include <qelutils/codec.h>
#include <qelutils/exception.h>

#include "src/base/endian.h"

namespace {

// Only getParam is guarded here. An exception from another call leaves this function: fromMode
// swallows the library's own, but from the fuzzer entry it ends the run as a finding.
void exercise(const AacCodecInfo& info) {
  (void)info.getCodecId();
  (void)info.getAacType();
  (void)info.getFlags();
  (void)info.getChannelConfig();
  (void)info.getBitrate();
  (void)AacCodecInfo::checkSamplingFrequency(info.getSamplingFrequency());
  for (const bool adts : {true, false}) {
    const std::int32_t mode = info.getOv3Mode(adts);
    try {
      (void)Ov3::getParam(mode);
    } catch (const QELExceptionImpl&) {
    }
    // Work on a copy, so that the second pass still sees the caller's values.
    AacCodecInfo again(info);
    again.setOv3Mode(mode);  // an AAC mode never throws here
    (void)again.getSamplingFrequency();
  }
}

void fromMode(std::int32_t mode) {
  try {
    const Ov3::Param p = Ov3::getParam(mode);
    Ov3::Param core;
    (void)p.getCoreCodecParam(core);
    (void)p.isLossLess();
    (void)p.isAac();
    (void)Ov3::pcmSizeToTotalSu(static_cast<std::uint32_t>(mode), p.pcmBytesPerSu, p.codecType);
  } catch (const QELExceptionImpl&) {
  }
  // A separate try, so a mode that getParam refuses still reaches this constructor.
  try {
    exercise(AacCodecInfo(mode));
  } catch (const QELExceptionImpl&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode silent;
  // Whole four-byte chunks only: 10 bytes give chunks at 0 and 4, and the last two are ignored.
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const std::uint8_t* chunk = data + at;
    AacCodecInfo info(chunk);
    exercise(info);
    const std::uint32_t word = qel::detail::be::load32(chunk);
    (void)info.setSamplingFrequency(word);
    info.setBitrate(word);
    // Repeated because the setters have since put the raw word into the same object.
    exercise(info);
    // Words with the top bit set become negative modes, e.g. FF FF FF FF gives -1.
    fromMode(static_cast<std::int32_t>(word));
    (void)Ov3::bitRateToMode(word, static_cast<QelCodecType>(chunk[3] & 0x0F));
    (void)Ov3::suSizeToMode(word, static_cast<QelCodecType>(chunk[3] & 0x0F));
    (void)Ov3::ov5DecodeParamToMode(word, static_cast<OvxSamplingFrequency>(chunk[0] >> 5),
                                    static_cast<OvxChannelConfig>(chunk[1] & 7));
    const QelAacParam param{word, chunk[0], 0, chunk[1], chunk[2]};
    (void)AacCodecInfo::canPlay(param);
  }
  return 0;
}
