/*
 * Turns the four bytes at the start of an MPEG audio frame into header fields, then into bit rate,
 * sampling frequency and frame sizes through two lookup tables. parseHeader splits the bits, turns
 * down codes that have no table entry and passes the rest to getMpegInfo. A search can therefore
 * probe noise and just get false, whereas a direct call to getMpegInfo with out-of-range fields
 * throws.
 */
#include "src/containers/mpeg_frame_header.h"

#include <cstdint>

#include "src/foundation/throw.h"

namespace {

// kbit/s by (version x 3 + layer - 4) and bit-rate index; MPEG-2.5 repeats the MPEG-2 rows.
constexpr std::int32_t kBitRates[9][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2 II
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2.5 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2.5 II
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2.5 III
};

// Hz by version - 1 and sampling-frequency index.
constexpr std::int32_t kFrequencies[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

}  // namespace

// Needs four readable bytes. On false, `header` may already be overwritten and hold the raw layer
// code, while `info` is untouched, so neither may be used. Bytes FF FB 90 00 give version 1, layer
// 3, bit-rate index 9 and frequency index 0.
bool Mp3Body::parseHeader(const std::uint8_t* octets, MpegHeader& header, MpegInfo& info) {
  const std::uint8_t b0 = octets[0];
  const std::uint8_t b1 = octets[1];
  const std::uint8_t b2 = octets[2];
  const std::uint8_t b3 = octets[3];
  if (b0 != 0xFF) return false;
  if ((b1 & 0xF0) == 0xF0) {
    header.version = (b1 & 0x08) != 0 ? 1 : 2;
  } else if ((b1 & 0xF0) == 0xE0) {
    header.version = 3;
  } else {
    return false;
  }
  const std::int32_t layerCode = (b1 >> 1) & 3;
  header.layer = layerCode;
  header.protection = b1 & 1;
  header.bitRateIndex = b2 >> 4;
  header.samplingFrequencyIndex = (b2 >> 2) & 3;
  header.padding = (b2 >> 1) & 1;
  header.privateBit = b2 & 1;
  header.channelMode = b3 >> 6;
  header.modeExtension = (b3 >> 4) & 3;
  header.copyBit = (b3 >> 3) & 1;
  header.homeBit = (b3 >> 2) & 1;
  header.emphasis = b3 & 3;
  // These codes have no usable table entry; bit-rate index 0 is the free format, whose frame size
  // the header does not tell. With them gone, the range check in getMpegInfo cannot throw from
  // here.
  if (header.samplingFrequencyIndex == 3 || header.bitRateIndex == 0 || header.bitRateIndex == 15 ||
      layerCode == 0) {
    return false;
  }
  // The code counts down: 3 is layer 1 and 1 is layer 3. The protection bit is inverted too, so a
  // stored 1 means that a checksum follows the header.
  header.layer = 4 - layerCode;
  header.protection = header.protection == 0 ? 1 : 0;
  getMpegInfo(header, info);
  return true;
}

void Mp3Body::getMpegInfo(const MpegHeader& header, MpegInfo& info) {
  // Headers also come from stored codec information, not only from parseHeader: a reserved
  // code there must not index past a table or divide by zero.
  if (header.version < 1 || header.version > 3 || header.layer < 1 || header.layer > 3 ||
      header.bitRateIndex < 1 || header.bitRateIndex > 14 || header.samplingFrequencyIndex < 0 ||
      header.samplingFrequencyIndex > 2) {
    qel::detail::qelThrow(QelError::InvalidData, "Invalid MP3 file");
  }
  // Version 1 layer 3 gives row 1 * 3 + 3 - 4 = 2; index 9 there is 128, so 128000 bit/s.
  const std::int64_t bitRate =
      std::int64_t{1000} * kBitRates[header.version * 3 + header.layer - 4][header.bitRateIndex];
  const std::int64_t frequency = kFrequencies[header.version - 1][header.samplingFrequencyIndex];
  const std::int64_t padding = header.padding;
  std::int64_t samples = 0;
  std::int64_t frameSize = 0;
  switch (header.layer) {
    case 1:
      samples = 384;
      // Layer 1 is counted in 4-byte slots, so padding adds a whole slot and must go in before the
      // multiplication.
      frameSize = (12 * bitRate / frequency + padding) * 4;
      break;
    case 2:
      samples = 1152;
      frameSize = 144 * bitRate / frequency + padding;
      break;
    default: {
      // Versions 2 and 3 carry half the samples in layer 3. At 64000 bit/s and 22050 Hz, 144 *
      // 64000 / 22050 is 417, halved to 208 bytes before padding.
      const std::int64_t d = header.version == 1 ? 1 : 2;
      samples = 1152 / d;
      frameSize = (144 * bitRate / frequency) / d + padding;
      break;
    }
  }
  info.channels = header.channelMode == 3 ? 1 : 2;
  info.bitRate = static_cast<std::int32_t>(bitRate);
  info.samplingFrequency = static_cast<std::int32_t>(frequency);
  // Two bytes per 16-bit sample: 1152 samples in stereo make 4608 bytes.
  info.pcmBytesPerFrame = static_cast<std::int32_t>(samples * info.channels * 2);
  info.frameSize = static_cast<std::int32_t>(frameSize);
}
