// The OVP packet header and its codec-info helpers.
#include <cstring>

#include <qelutils/ovp.h>

#include "src/base/endian.h"
#include "src/codec/id3_tag_size.h"
#include "src/codec/ov3_codec_info.h"
#include "src/foundation/throw.h"

namespace {

using namespace qel::detail;

// "ID3" 4.0, no flags, body 22: one empty TIT2 frame (encoding 0, empty text), 10 bytes padding.
constexpr std::uint8_t kEmptyTag[32] = {
    0x49, 0x44, 0x33, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x54, 0x49, 0x54, 0x32, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr std::uint8_t kCodecOv3 = 0;
constexpr std::uint8_t kCodecOvx = 1;

// These are the rates of table modes 2, 4 and 5; setOv3Param refuses the other five OV3 modes.
bool isOv3BitRate(std::uint32_t bitRate) {
  return bitRate == 66000 || bitRate == 105000 || bitRate == 132000;
}

}  // namespace

const std::uint8_t* const Ovp::emptyId3Tag = kEmptyTag;
// getId3TagSize gives the same 32 for this tag: 10 for the header plus a body of 0x16 = 22, with
// no footer.
const std::uint32_t Ovp::emptyId3TagSize = sizeof(kEmptyTag);

// The multi-byte numbers are kept as big-endian bytes, so read and write them through these
// accessors on a host of either byte order.
void Ovp::AudioHeader::setTotalSF(std::uint32_t n) { be::store32(totalSf, n); }
std::uint32_t Ovp::AudioHeader::getTotalSF() const { return be::load32(totalSf); }
void Ovp::SecureAudioHeader::setKbxVersion(std::uint32_t v) { be::store32(kbxVersion, v); }
std::uint32_t Ovp::SecureAudioHeader::getKbxVersion() const { return be::load32(kbxVersion); }

std::uint32_t Ovp::getId3TagSize(const void* p) { return id3TagSize(p); }

void Ovp::setOv3CodecInfo(std::uint8_t* out, std::uint32_t joint, std::uint32_t emphasis,
                          std::uint32_t samplingCode, std::uint32_t frameLength) {
  out[0] = static_cast<std::uint8_t>((joint != 0 ? 2 : 0) | (emphasis != 0 ? 1 : 0));
  // The top three bits hold the sampling code and the low two hold bits 8-9 of the length. Code 1
  // with length 48 gives 0x20, 0x30. A length must stay below 1024 for getOv3CodecInfo to read it
  // back.
  out[1] = static_cast<std::uint8_t>((frameLength >> 8) | (samplingCode << 5));
  out[2] = static_cast<std::uint8_t>(frameLength);
}

void Ovp::getOv3CodecInfo(const std::uint8_t* in, std::uint32_t& joint, std::uint32_t& emphasis,
                          std::uint32_t& samplingCode, std::uint32_t& frameLength) {
  joint = (in[0] >> 1) & 1;
  emphasis = in[0] & 1;
  samplingCode = in[1] >> 5;
  frameLength = (in[1] & 3u) * 256 + in[2];
}

// Byte 0 is not read. The length field is returned as stored, one less than the length in 8-byte
// units, and readOvxCodecInfo adds the one. Bytes 0x28, 0x17 give sampling code 1, channel code 2
// and field 23.
void Ovp::getOvxCodecInfo(const std::uint8_t* in, std::uint32_t& samplingCode,
                          std::uint32_t& channelConfig, std::uint32_t& frameLengthField) {
  samplingCode = in[1] >> 5;
  channelConfig = (in[1] >> 2) & 7u;
  frameLengthField = (in[1] & 3u) * 256 + in[2];
}

// Every byte is set, so a header never carries bytes that were never written.
Ovp::Header::Header() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// Looks only at the four tag bytes, including the trailing space. getOv3Param chooses by codecId
// and does not consult the tag.
bool Ovp::Header::verify() const {
  return std::memcmp(tag, "O3D ", 4) == 0 || std::memcmp(tag, "OVX ", 4) == 0;
}

void Ovp::Header::setOv3Param(const Ov3::Param& p) {
  // Anything set earlier is lost, so fill in other header fields after this call. The tag is
  // written last in each case, so when a record is refused the header stays without one and
  // verify() returns false.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  switch (p.codecType) {
    case QEL_CODEC_OV3: {
      audio.codecId = kCodecOv3;
      // writeOv3CodecInfo always stores sampling code 1, which is read back as 44100 Hz, so
      // another frequency cannot be represented.
      if (p.samplingFrequency != 44100) {
        qelThrowf(QelError::InvalidData, "Ovp::Header: invalid sampling frequency: %d",
                  static_cast<int>(p.samplingFrequency));
      }
      if (!isOv3BitRate(p.bitRate)) {
        qelThrowf(QelError::InvalidData, "Ovp::Header: invalid bitrate: %d",
                  static_cast<int>(p.bitRate));
      }
      writeOv3CodecInfo(audio.codecInfo, p);
      std::memcpy(tag, "O3D ", 4);
      return;
    }
    case QEL_CODEC_OVX:
      audio.codecId = kCodecOvx;
      audio.codecInfo[0] = 0;
      // The word already has the layout that getOvxCodecInfo reads, high byte first: mode 10 has
      // 0x2817, stored as 0x28, 0x17.
      be::store16(audio.codecInfo + 1, p.ovxCodecInfo);
      std::memcpy(tag, "OVX ", 4);
      return;
    default:
      qelThrowf(QelError::InvalidData, "Ovp::AudioHeader::set: invalid content type: %d",
                static_cast<int>(p.codecType));
  }
}

Ov3::Param Ovp::Header::getOv3Param() const {
  switch (audio.codecId) {
    case kCodecOv3: {
      // The messages of this header end in a line feed.
      Ov3::Param p;
      // Reading accepts the frame length of any OV3 table mode, not just the three bit rates that
      // setOv3Param writes.
      readOv3CodecInfo(audio.codecInfo, p, "\n");
      return p;
    }
    case kCodecOvx:
      return readOvxCodecInfo(audio.codecInfo);
    default:
      qelThrowf(QelError::InvalidData, "OVP: invalid codec-id: %d\n",
                static_cast<int>(audio.codecId));
  }
}
