// The four-byte AAC codec information: bit fields, mode conversions and the playability test.
#include <cstring>

#include <qelutils/codec.h>

#include "src/foundation/throw.h"

namespace {

// Frequencies of the sampling-frequency index; indexes 12-15 stand for 0 Hz.
constexpr std::uint32_t kIndexFrequency[16] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 0, 0, 0, 0};

// This list is narrower than the index table: 64000, 88200 and 96000 Hz have an index and can be
// stored, but checkSamplingFrequency refuses them.
constexpr std::uint32_t kPlayable[] = {8000,  11025, 12000, 16000, 22050,
                                       24000, 32000, 44100, 48000};

}  // namespace

AacCodecInfo::AacCodecInfo() : bytes_{0, 0, 0, 0} {}

// Takes the bytes as they are, without checking the codec id; the pointer must have four readable
// bytes behind it.
AacCodecInfo::AacCodecInfo(const std::uint8_t* bytes) { std::memcpy(bytes_, bytes, 4); }

AacCodecInfo::AacCodecInfo(std::int32_t mode) : bytes_{0, 0, 0, 0} { setOv3Mode(mode); }

void AacCodecInfo::copyTo(std::uint8_t* out) const { std::memcpy(out, bytes_, 4); }

std::uint32_t AacCodecInfo::getCodecId() const { return bytes_[0]; }

std::uint32_t AacCodecInfo::getAacType() const { return (bytes_[1] >> 2) & 3U; }

std::uint32_t AacCodecInfo::getFlags() const { return bytes_[1] >> 4; }

std::uint32_t AacCodecInfo::getSamplingFrequencyIndex() const { return bytes_[3] & 0x0FU; }

std::uint32_t AacCodecInfo::getChannelConfig() const { return (bytes_[3] >> 4) & 7U; }

void AacCodecInfo::setChannelConfig(std::uint32_t config) {
  // 0x8F keeps the top bit and the frequency index in the low four bits. The config is cut to
  // three bits, so 9 would be stored as 1.
  bytes_[3] = static_cast<std::uint8_t>((bytes_[3] & 0x8FU) | ((config & 7U) << 4));
}

std::uint32_t AacCodecInfo::getSamplingFrequency() const {
  return kIndexFrequency[getSamplingFrequencyIndex()];
}

bool AacCodecInfo::setSamplingFrequency(std::uint32_t hz) {
  // Index 12 and above mean 0 Hz and cannot be chosen by frequency.
  for (std::uint32_t index = 0; index < 12; ++index) {
    if (kIndexFrequency[index] == hz) {
      bytes_[3] = static_cast<std::uint8_t>((bytes_[3] & 0xF0U) | index);
      return true;
    }
  }
  return false;
}

std::uint32_t AacCodecInfo::getBitrate() const {
  // The rate is a ten-bit count of 1000 bit/s units, two high bits in byte 1 and eight in byte 2:
  // 1 and 0x40 give (256 + 64) * 1000 = 320000.
  return ((bytes_[1] & 3U) * 256U + bytes_[2]) * 1000U;
}

void AacCodecInfo::setBitrate(std::uint32_t bps) {
  // The remainder is dropped and ten bits are kept, so 128500 reads back as 128000 and 1023000 is
  // the largest rate that fits.
  const std::uint32_t k = bps / 1000U;
  bytes_[1] = static_cast<std::uint8_t>((bytes_[1] & 0xFCU) | ((k >> 8) & 3U));
  bytes_[2] = static_cast<std::uint8_t>(k);
}

std::int32_t AacCodecInfo::getOv3Mode(bool adts) const {
  // setOv3Mode stores 2 in byte 0 for both top values, so the bytes cannot tell which one it was
  // and the caller has to say.
  const std::uint32_t top = adts ? 0x09U : 0x0AU;
  return static_cast<std::int32_t>((top << 24) | (std::uint32_t{bytes_[1]} << 16) |
                                   (std::uint32_t{bytes_[2]} << 8) | bytes_[3]);
}

void AacCodecInfo::setOv3Mode(std::int32_t mode) {
  const std::int32_t top = mode >> 24;  // with sign: every negative mode is refused
  if (top != 9 && top != 10) {
    // Thrown before the first byte is written, so a refused mode leaves the object unchanged.
    qel::detail::qelThrowf(QelError::InvalidMode, "Invalid VBL/AAC Codec ID: %d", mode);
  }
  const auto bits = static_cast<std::uint32_t>(mode);
  bytes_[0] = 2;
  bytes_[1] = static_cast<std::uint8_t>((bits >> 16) & 0x7FU);
  bytes_[2] = static_cast<std::uint8_t>(bits >> 8);
  bytes_[3] = static_cast<std::uint8_t>(bits);
  // The band-replication types code the core frequency, half the output frequency. A half that
  // is not a table frequency leaves the index as it was.
  switch (getAacType()) {
    case kSbr:
      // An output of 44100 Hz (index 4) becomes 22050 Hz (index 7); half of 11025 is 5512, which
      // has no index.
      setSamplingFrequency(getSamplingFrequency() / 2);
      break;
    case kSbrPs:
      setChannelConfig(1);
      setSamplingFrequency(getSamplingFrequency() / 2);
      break;
    default:
      break;
  }
}

// The bytes read back as flags 5, type 0, 80000 bit/s, channel config 2 and index 4, which is
// 44100 Hz.
void AacCodecInfo::setDefault() {
  bytes_[0] = 0x02;
  bytes_[1] = 0x50;
  bytes_[2] = 0x50;
  bytes_[3] = 0x24;
}

bool AacCodecInfo::checkSamplingFrequency(std::uint32_t hz) {
  for (const std::uint32_t playable : kPlayable) {
    if (playable == hz) return true;
  }
  return false;
}

bool AacCodecInfo::canPlay(QelAacParam p) {
  if (p.profile != 2) return false;
  if (p.variant != 0 && p.variant != 1) return false;
  if (!checkSamplingFrequency(p.samplingFrequency)) return false;
  return p.channels == 1 || p.channels == 2;
}
