// Translation between the EA3 header's codec bytes and the codec parameter record.
#include <cstring>

#include <qelutils/codec.h>
#include <qelutils/ea3.h>
#include <qelutils/mpeg.h>

#include "src/base/endian.h"
#include "src/codec/ov3_codec_info.h"
#include "src/codec/ov3_mode_table.h"
#include "src/foundation/throw.h"

using qel::detail::qelThrowf;
using qel::detail::readOv3CodecInfo;
using qel::detail::readOvxCodecInfo;
using qel::detail::writeOv3CodecInfo;
namespace be = qel::detail::be;

namespace Ea3 {
namespace {

constexpr std::uint32_t kOv3Frequency = 44100;
constexpr std::int32_t kLpcmMode = 16;
constexpr std::int32_t kStraightLosslessFirstMode = 27;  // 27, 28, 29: 512, 1024, 2048 samples
constexpr std::int32_t kOv3CoreMode = 5;                 // the one core of lossless over OV3
constexpr std::int32_t kLosslessOverOv3Mode = 22;

[[noreturn]] void throwAux(const Header& h) {
  qelThrowf(QelError::InvalidData, "unsupported AUX codec-info: 0x%02x%02x%02x%02x", h.coreCodec[0],
            h.coreCodec[1], h.coreCodec[2], h.coreCodec[3]);
}

[[noreturn]] void throwLossless(const Header& h) {
  qelThrowf(QelError::InvalidData, "unsupported LOSSLESS codec-info: 0x%02x%02x%02x",
            h.codecInfo[0], h.codecInfo[1], h.codecInfo[2]);
}

// Bytes 32-35: the codec id and its codec info, read as one record.
const std::uint8_t* codecBytes(const Header& h) { return h.data() + 32; }
std::uint8_t* codecBytes(Header& h) { return h.data() + 32; }

void translate(const Header& h, Ov3::Param& p);

// The record of the lossy core in bytes 48-51. A core is never itself lossless over a core:
// such bytes would lead back here without end.
Ov3::Param translateCore(const Header& h) {
  const auto coreId = h.coreCodec[0];
  if (coreId == Header::CODEC_LOSSLESS_OVX || coreId == Header::CODEC_LOSSLESS_OV3) throwAux(h);
  Header core = h;
  std::memcpy(codecBytes(core), h.coreCodec, 4);
  // Fresh zeros: no field of the caller's record may pass for the core's mode.
  Ov3::Param param;
  translate(core, param);
  return param;
}

// MP3 and WMA have no SUs of the library's own: the SU and codec-family fields are cleared,
// while mode and channel mode keep what the caller had.
void clearSuFields(Ov3::Param& p, QelCodecType type) {
  p.codecType = type;
  p.suSize = 0;
  p.susPerBlock = 0;
  p.pcmBytesPerSu = 0;
  p.exactBitRate = 0;
  p.ovxCodecInfo = 0;
  p.familyCode = 0;
  p.isPcm = false;
  p.alignBytes = 0;
}

void translateMp3(const Header& h, Ov3::Param& p) {
  clearSuFields(p, QEL_CODEC_MP3);
  const Header::Mp3CodecInfo ci = h.getMp3CodecInfo();
  MpegInfo info;
  h.getMpegInfo(ci, info);
  p.channels = static_cast<std::uint32_t>(info.channels);
  p.bitRate = static_cast<std::uint32_t>(info.bitRate);
  p.samplingFrequency = static_cast<std::uint32_t>(info.samplingFrequency);
  p.emphasis = ci.emphasis() == 1 || ci.emphasis() == 3;
}

void translateWma(const Header& h, Ov3::Param& p) {
  clearSuFields(p, QEL_CODEC_WMA);
  p.emphasis = false;
  const std::uint32_t frequencyCode = h.codecInfo[2] >> 4;
  switch (frequencyCode) {
    case 3:
      p.samplingFrequency = 48000;
      break;
    case 4:
      p.samplingFrequency = 44100;
      break;
    case 5:
      p.samplingFrequency = 32000;
      break;
    default:
      qelThrowf(QelError::InvalidData, "unsupported WMA bitrate: %d", frequencyCode);
  }
  p.bitRate = ((h.codecInfo[0] & 0x03u) * 256 + h.codecInfo[1]) * 1000;
  const std::uint32_t channels = (h.codecInfo[2] >> 1) & 7u;
  if (channels != 1 && channels != 2) {
    qelThrowf(QelError::InvalidData, "unsupported WMA channel: %d", channels);
  }
  p.channels = channels;
}

void translate(const Header& h, Ov3::Param& p) {
  const std::uint8_t b33 = h.codecInfo[0];
  const std::uint8_t b34 = h.codecInfo[1];
  const std::uint8_t b35 = h.codecInfo[2];
  switch (h.codecId) {
    case Header::CODEC_OV3:
      readOv3CodecInfo(h.codecInfo, p, "");
      return;
    case Header::CODEC_OVX:
      p = readOvxCodecInfo(h.codecInfo);
      return;
    case Header::CODEC_AAC:
      p = Ov3::getParam(AacCodecInfo(codecBytes(h)).getOv3Mode(true));
      return;
    case Header::CODEC_MP3:
      translateMp3(h, p);
      return;
    case Header::CODEC_LPCM:
      if (b33 != 0x00 || b34 != 0x29 || b35 != 0x00) {
        qelThrowf(QelError::InvalidData, "unsupported LPCM codec-info: 0x%02x%02x%02x", b33, b34,
                  b35);
      }
      p = Ov3::getParam(kLpcmMode);
      return;
    case Header::CODEC_WMA:
      translateWma(h, p);
      return;
    case Header::CODEC_LOSSLESS:
      if ((b33 != 0x10 && b33 != 0x50 && b33 != 0x90) || (b34 & 0xF0) != 0) throwLossless(h);
      p = Ov3::getParam(kStraightLosslessFirstMode + (b33 >> 6));
      return;
    case Header::CODEC_LOSSLESS_OVX: {
      if (b33 != 0x91 || (b34 & 0xF0) != 0) throwLossless(h);
      const auto mode = qel::detail::losslessModeOf(translateCore(h).mode);
      if (!mode) throwAux(h);
      p = Ov3::getParam(*mode);
      return;
    }
    case Header::CODEC_LOSSLESS_OV3:
      if (b33 != 0x52 || (b34 & 0xF0) != 0) throwLossless(h);
      if (translateCore(h).mode != kOv3CoreMode) throwAux(h);
      p = Ov3::getParam(kLosslessOverOv3Mode);
      return;
    default:
      qelThrowf(QelError::InvalidData, "OVP: invalid codec-id: %d", h.codecId);
  }
}

// Writes the codec id and codec info of a lossless stream over a lossy core: the core's own
// codec bytes go to bytes 48-51, and its frame-length bits stay in the low 12 bits.
void storeLosslessOverCore(Header& h, const Ov3::Param& p, Header::Codec codec, std::uint8_t b33) {
  // Fresh zeros: a record without a core pair then fails as content of type 0.
  Ov3::Param core;
  p.getCoreCodecParam(core);
  Header scratch = h;
  scratch.setOv3Param(core);
  std::memcpy(h.coreCodec, codecBytes(scratch), 4);
  h.codecId = codec;
  h.codecInfo[0] = b33;
  h.codecInfo[1] = scratch.codecInfo[1] & 0x0F;
  h.codecInfo[2] = scratch.codecInfo[2];
  h.version = 3;
}

}  // namespace

void Header::getOv3Param(Ov3::Param& p) const { translate(*this, p); }

std::int32_t Header::getOv3Mode() const {
  Ov3::Param p;
  p.mode = -1;  // what MP3 and WMA, which name no mode, report
  getOv3Param(p);
  return p.mode;
}

void Header::setOv3Param(const Ov3::Param& p) {
  codecInfo[0] = 0;
  codecInfo[1] = 0;
  codecInfo[2] = 0;
  switch (p.codecType) {
    case QEL_CODEC_OV3: {
      codecId = CODEC_OV3;
      if (p.samplingFrequency != kOv3Frequency) {
        qelThrowf(QelError::InvalidData, "Ea3::Header: invalid sampling frequency: %d",
                  p.samplingFrequency);
      }
      writeOv3CodecInfo(codecInfo, p);
      break;
    }
    case QEL_CODEC_OVX:
      codecId = CODEC_OVX;
      be::store16(codecInfo + 1, p.ovxCodecInfo);
      break;
    case QEL_CODEC_LPCM:
      if (p.mode != kLpcmMode) {
        qelThrowf(QelError::InvalidData, "invalid mode value for LPCM: %d", p.mode);
      }
      codecId = CODEC_LPCM;
      codecInfo[1] = 0x29;
      break;
    case QEL_CODEC_LOSSLESS: {
      codecId = CODEC_LOSSLESS;
      const std::int32_t selector = p.mode - kStraightLosslessFirstMode;
      if (selector < 0 || selector > 2) {
        qelThrowf(QelError::InvalidData, "bad ov3-mode for straight lossless: %d", p.mode);
      }
      codecInfo[0] = static_cast<std::uint8_t>(selector * 64 + 0x10);
      version = 3;
      break;
    }
    case QEL_CODEC_LOSSLESS_OV3:
      storeLosslessOverCore(*this, p, CODEC_LOSSLESS_OV3, 0x52);
      break;
    case QEL_CODEC_LOSSLESS_OVX:
      storeLosslessOverCore(*this, p, CODEC_LOSSLESS_OVX, 0x91);
      break;
    case QEL_CODEC_AAC:
    case QEL_CODEC_AAC_SBR:
    case QEL_CODEC_AAC_SBR_PS: {
      AacCodecInfo aac(codecBytes(*this));
      aac.setOv3Mode(p.mode);
      aac.copyTo(codecBytes(*this));
      version = 3;
      break;
    }
    default:
      qelThrowf(QelError::InvalidData, "Ea3::setOv3Param: invalid content type: %d",
                static_cast<std::uint32_t>(p.codecType));
  }
  if (!p.isLossLess()) std::memset(coreCodec, 0, sizeof(coreCodec));
}

void Header::getMpegInfo(const Mp3CodecInfo& ci, MpegInfo& out) const {
  out = MpegInfo{};
  MpegHeader header{};
  switch (ci.versionIndex()) {
    case 0:
      header.version = 3;
      break;
    case 2:
      header.version = 2;
      break;
    case 3:
      header.version = 1;
      break;
    default:
      qelThrowf(QelError::InvalidData, "unsupported MP3 versionIndex: %d", ci.versionIndex());
  }
  if (ci.layerIndex() == 0) {
    qelThrowf(QelError::InvalidData, "unsupported MP3 layerIndex: %d", ci.layerIndex());
  }
  header.layer = static_cast<std::int32_t>(4 - ci.layerIndex());
  // Free-format and reserved indexes name no rate; the frame arithmetic needs one of each.
  if (ci.bitRateIndex() == 0 || ci.bitRateIndex() == 15) {
    qelThrowf(QelError::InvalidData, "unsupported MP3 bitRateIndex: %d", ci.bitRateIndex());
  }
  if (ci.samplingFrequencyIndex() == 3) {
    qelThrowf(QelError::InvalidData, "unsupported MP3 samplingFrequencyIndex: %d",
              ci.samplingFrequencyIndex());
  }
  header.bitRateIndex = static_cast<std::int32_t>(ci.bitRateIndex());
  header.samplingFrequencyIndex = static_cast<std::int32_t>(ci.samplingFrequencyIndex());
  header.channelMode = static_cast<std::int32_t>(ci.channelMode());
  Mp3Body::getMpegInfo(header, out);
}

}  // namespace Ea3
