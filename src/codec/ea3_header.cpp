// Field access and playability checks of the EA3 header.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include <qelutils/ea3.h>

#include "src/base/endian.h"

namespace be = qel::detail::be;

namespace Ea3 {
namespace {

constexpr std::uint8_t kMagic[3] = {'E', 'A', '3'};
constexpr std::uint16_t kHeaderSize = 0x0060;
constexpr std::uint8_t kTcidPrefix[16] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x0F, 0x51, 0x00,
                                          0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Last bytes of the two-channel 44100 Hz OVX table modes, in codec-info order 00 28 xx.
constexpr std::uint8_t kOvxStereoSizes[] = {0x17, 0x22, 0x2E, 0x45, 0x5C,
                                            0x74, 0x8B, 0xB9, 0xE8, 0xFF};

bool isOvxStereoTableInfo(const std::uint8_t* info, bool allow33000) {
  if (info[0] != 0x00 || info[1] != 0x28) return false;
  // The 33000 mode is left out by position, so its byte 0x17 must stay the first entry of the
  // table.
  const auto* first = allow33000 ? std::begin(kOvxStereoSizes) : std::begin(kOvxStereoSizes) + 1;
  return std::find(first, std::end(kOvxStereoSizes), info[2]) != std::end(kOvxStereoSizes);
}

bool isLossless(std::uint8_t codecId) {
  return codecId == Header::CODEC_LOSSLESS || codecId == Header::CODEC_LOSSLESS_OVX ||
         codecId == Header::CODEC_LOSSLESS_OV3;
}

bool isKnownEid(std::uint16_t eid) {
  switch (eid) {
    case Header::EID_0001:
    case Header::EID_0080:
    case Header::EID_FF80:
    case Header::EID_FFFE:
    case Header::EID_FFFF:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns the plain value instead of the object, so a chained assignment passes on the number and
// not the stored bytes.
std::uint32_t Header::BeUInt32::operator=(std::uint32_t value) {
  be::store32(bytes, value);
  return value;
}

Header::BeUInt32::operator std::uint32_t() const { return be::load32(bytes); }

// Leaves a header that passes verify(). All fields not set here are zero, and because EID_0001 is
// not one of the plain values, isEncrypted() is true until setEid changes it.
void Header::reset() {
  std::memset(this, 0, sizeof(*this));
  std::memcpy(magic, kMagic, sizeof(kMagic));
  version = 1;
  be::store16(headerSize, kHeaderSize);
  be::store16(eid, EID_0001);
}

std::uint16_t Header::getHeaderSize() const { return be::load16(headerSize); }

Header::Eid Header::getEid() const { return static_cast<Eid>(be::load16(eid)); }

void Header::setEid(Eid value) { be::store16(eid, static_cast<std::uint16_t>(value)); }

// Four leading zero bytes mark the id as present; `out` needs room for 20 bytes and is untouched
// on false. The prefix getTcid looks for also starts with four zeros, so a header that passes
// getTcid passes here too, and a caller that must tell them apart asks getTcid first.
bool Header::getQelcid(unsigned char* out) const {
  if (be::load32(contentIds) != 0) return false;
  std::memcpy(out, contentIds + 4, 20);
  return true;
}

void Header::setQelcid(const unsigned char* in) {
  std::memset(contentIds, 0, 4);
  std::memcpy(contentIds + 4, in, 20);
}

bool Header::getTcid(unsigned char* out) const {
  // All 16 prefix bytes must match; the 8 bytes after them are the id, so 16 + 8 uses the same 24
  // bytes as the 4 + 20 of getQelcid.
  if (std::memcmp(contentIds, kTcidPrefix, sizeof(kTcidPrefix)) != 0) return false;
  std::memcpy(out, contentIds + 16, 8);
  return true;
}

Header::Mp3CodecInfo Header::getMp3CodecInfo() const {
  return Mp3CodecInfo{codecId, {codecInfo[0], codecInfo[1], codecInfo[2]}};
}

Header::LosslessCodecInfo Header::getLosslessCodecInfo() const {
  return LosslessCodecInfo{codecId, {codecInfo[0], codecInfo[1], codecInfo[2]}};
}

void Header::setRelativeVolume(std::int8_t v) {
  // Raises the version to 2 but never lowers it, so a version 3 set by a lossless or AAC codec
  // stays.
  if (version < 2) version = 2;
  relativeVolume = v;
}

// The 64-bit result keeps -1, meaning not lossless, apart from every 32-bit count, 0xFFFFFFFF
// included.
std::int64_t Header::getLosslessTotalSuCount() const {
  if (!isLossless(codecId)) return -1;
  return std::uint32_t{losslessTotalSuCount};
}

std::int64_t Header::getLosslessTotalSamples() const {
  if (!isLossless(codecId)) return -1;
  const std::uint32_t count = losslessTotalSuCount;
  // The first two SUs carry no samples of their own; a count below 2 means an empty stream
  // rather than a count near 2^42.
  if (count < 2) return 0;
  const LosslessCodecInfo info = getLosslessCodecInfo();
  const std::int64_t samplesPerSu = std::int64_t{512} << info.suLengthSelector();
  // With a count of 10 and selector 1 this is 8 * 1024 = 8192 plus the samples of the last SU. The
  // product is formed in 64 bits because a large count would overflow 32.
  return (std::int64_t{count} - 2) * samplesPerSu + info.lastSuSamples();
}

bool Header::canRead() const { return std::memcmp(magic, kMagic, sizeof(kMagic)) == 0; }

// Stricter than canRead(), which canPlay and canConvert use: those two accept a header whose size
// field is not 0x0060.
bool Header::verify() const { return canRead() && getHeaderSize() == kHeaderSize; }

// Only these two values count as plain. Every other value, even one isKnownEid does not list,
// makes isEncrypted() true.
bool Header::isPlain() const {
  const std::uint16_t value = be::load16(eid);
  return value == EID_FF80 || value == EID_FFFF;
}

bool Header::isEncrypted() const { return !isPlain(); }

bool Header::isSupportedORVEX() const {
  switch (codecId) {
    case CODEC_OV3:
      return (codecInfo[1] >> 5) == 1;
    case CODEC_OVX: {
      const std::uint16_t word = be::load16(codecInfo + 1);
      // The top three bits must be 1 and the next three 2, as in the 00 28 xx infos: 0x2817 >> 13
      // is 1, and (0x2817 >> 10) & 7 is 2.
      return (word >> 13) == 1 && ((word >> 10) & 7u) == 2;
    }
    case CODEC_LOSSLESS:
      return false;
    default:
      // Codec ids not named above pass, unknown ones too, so a true result does not show that the
      // codec id is valid.
      return true;
  }
}

bool Header::checkCodecInfoOV3() const {
  static constexpr std::uint8_t kAccepted[][3] = {
      {0x00, 0x20, 0x26}, {0x00, 0x20, 0x30}, {0x02, 0x20, 0x18}};
  // The three bytes must match one entry as a whole; values from different entries do not combine.
  return std::any_of(std::begin(kAccepted), std::end(kAccepted), [this](const auto& accepted) {
    return std::memcmp(codecInfo, accepted, 3) == 0;
  });
}

bool Header::checkCodecInfoOVX() const { return isOvxStereoTableInfo(codecInfo, true); }

bool Header::checkCodecInfoLPCM() const {
  return codecInfo[0] == 0x00 && codecInfo[1] == 0x29 && codecInfo[2] == 0x00;
}

bool Header::checkCodecInfoLosslessOV3() const {
  // The low four bits of codecInfo[1] are left out of the test because they belong to the 12-bit
  // frame length, which varies. The core must be the 00 20 30 entry of checkCodecInfoOV3.
  return codecInfo[0] == 0x52 && (codecInfo[1] & 0xF0) == 0 && coreCodec[1] == 0x00 &&
         coreCodec[2] == 0x20 && coreCodec[3] == 0x30;
}

bool Header::checkCodecInfoLosslessOVX() const {
  // Starts at coreCodec + 1 because byte 0 is the core's codec id. The 33000 mode, playable by
  // itself, is not accepted as a core.
  return codecInfo[0] == 0x91 && (codecInfo[1] & 0xF0) == 0 &&
         isOvxStereoTableInfo(coreCodec + 1, false);
}

bool Header::canPlay() const {
  if (!canRead() || !isKnownEid(be::load16(eid))) return false;
  switch (codecId) {
    case CODEC_OV3:
      return checkCodecInfoOV3();
    case CODEC_OVX:
      return checkCodecInfoOVX();
    case CODEC_LPCM:
      return checkCodecInfoLPCM();
    case CODEC_AAC:
    case CODEC_MP3:
    case CODEC_WMA:
    case CODEC_LOSSLESS:
    case CODEC_LOSSLESS_OVX:
    case CODEC_LOSSLESS_OV3:
      // These codecs are accepted by id alone. Their info bytes are not looked at here, so
      // getOv3Param can still throw for a header that passes.
      return true;
    default:
      return false;
  }
}

bool Header::canConvert() const {
  if (!canRead() || !isKnownEid(be::load16(eid))) return false;
  switch (codecId) {
    case CODEC_OV3:
      return checkCodecInfoOV3();
    case CODEC_OVX:
      return checkCodecInfoOVX();
    case CODEC_LPCM:
      return checkCodecInfoLPCM();
    case CODEC_LOSSLESS_OVX:
      return checkCodecInfoLosslessOVX();
    case CODEC_LOSSLESS_OV3:
      return checkCodecInfoLosslessOV3();
    // AAC, MP3, WMA and straight lossless can pass canPlay but end here, while the two
    // lossless-over-core codecs must pass a check of their core that canPlay does not make.
    default:
      return false;
  }
}

}  // namespace Ea3

// The field offsets of the file layout.
static_assert(offsetof(Ea3::Header, version) == 3);
static_assert(offsetof(Ea3::Header, headerSize) == 4);
static_assert(offsetof(Ea3::Header, eid) == 6);
static_assert(offsetof(Ea3::Header, contentIds) == 8);
// The codec translation reads four bytes from offset 32 as codec id plus codec info, so moving
// this field breaks it as well as the file layout.
static_assert(offsetof(Ea3::Header, codecId) == 32);
static_assert(offsetof(Ea3::Header, losslessTotalSuCount) == 40);
static_assert(offsetof(Ea3::Header, relativeVolume) == 47);
static_assert(offsetof(Ea3::Header, coreCodec) == 48);
