// The codec parameter model: mode numbers, the parameter record, codec types, and the four-byte
// AAC codec information.
//
// A mode is a signed 32-bit number: 0-34 index a fixed table of configurations; top byte 0x03
// carries a 16-bit OVX codec-info word, 0x04 is LPCM, 0x09 and 0x0A carry AAC codec-info bytes
// (ADTS and raw framing). Everything here is a pure computation and may run on any thread; the
// only shared state is the mode table, built once on first use.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qelutils/exception.h>
#include <qelutils/export.h>

class QelString;

// Codec types (stored in files as 32-bit values; 0 means none).
enum QelCodecType : std::uint32_t {
  QEL_CODEC_OV3 = 1,           // ORVEX generation 3, 1024 samples per SU
  QEL_CODEC_MP3 = 2,           // MPEG audio (set only by header readers)
  QEL_CODEC_OVX = 3,           // ORVEX extended, 2048 samples per SU
  QEL_CODEC_LPCM = 4,          // 16-bit stereo PCM, 16 samples per 64-byte SU
  QEL_CODEC_LOSSLESS = 5,      // lossless stream without lossy core
  QEL_CODEC_LOSSLESS_OV3 = 6,  // lossless stream over an OV3 core
  QEL_CODEC_LOSSLESS_OVX = 7,  // lossless stream over an OVX core
  QEL_CODEC_WMA = 8,           // WMA (set only by header readers)
  QEL_CODEC_AAC = 9,           // AAC, 1024 samples per SU
  QEL_CODEC_AAC_SBR = 10,      // AAC with spectral band replication, 2048 samples per SU
  QEL_CODEC_AAC_SBR_PS = 11,   // AAC with band replication and parametric stereo
};

// Sampling-frequency code of the OVX codec-info word (bits 13-15); codes 3-7 are invalid.
enum OvxSamplingFrequency : std::uint32_t {
  OVX_SF_32000 = 0,
  OVX_SF_44100 = 1,
  OVX_SF_48000 = 2,
};

// Channel-configuration code of the OVX codec-info word (bits 10-12); other codes pass through.
enum OvxChannelConfig : std::uint32_t {
  OVX_CH_MONO = 1,
  OVX_CH_STEREO = 2,
};

namespace Ov3 {

// The codec parameters of one mode; a plain copyable value, all zero when default-made.
struct QEL_API Param {
  std::int32_t mode = 0;                // the mode number this record describes
  std::uint32_t channelMode = 0;        // OV3 joint stereo flag, OVX channel code, AAC 1 or 2
  std::uint32_t bitRate = 0;            // nominal bit rate in bit/s
  std::uint32_t suSize = 0;             // bytes per SU
  bool emphasis = false;                // emphasis flag
  std::uint32_t channels = 0;           // number of channels
  QelCodecType codecType{};             // codec type
  std::uint32_t susPerBlock = 0;        // whole SUs per 16320-byte block
  std::uint32_t pcmBytesPerSu = 0;      // decoded SU size as 16-bit stereo PCM
  std::uint32_t exactBitRate = 0;       // samplingFrequency x suSize x 32 / pcmBytesPerSu
  std::uint32_t samplingFrequency = 0;  // Hz
  std::uint16_t ovxCodecInfo = 0;       // the OVX codec-info word, else 0
  std::uint32_t familyCode = 0;         // 1 OV3 SUs, 7 OVX SUs, else 0
  bool isPcm = false;                   // LPCM or lossless without core
  std::uint32_t alignBytes = 0;         // 8 for lossless types, else suSize

  // codecType is one of the lossless types (5, 6, 7).
  bool isLossLess() const;
  // The mode's top byte is 0x09 or 0x0A.
  bool isAac() const;
  // The mode's top byte is 0x09 (AAC in ADTS framing).
  bool isAacAdts() const;
  // The mode's top byte is 0x0A (AAC in raw framing).
  bool isAacRaw() const;
  // For a lossless mode with a lossy core, fills `core` with the core mode's record and returns
  // true; otherwise leaves `core` untouched and returns false.
  bool getCoreCodecParam(Param& core) const;
  // The four bytes of `mode`, most significant first.
  QelString getVblCodecInfo() const;
};
static_assert(sizeof(Param) == 60);

// Fills a record from a mode number.
// Throws code 12 for an invalid mode or an invalid OVX or AAC codec-info.
QEL_API Param getParam(std::int32_t mode);
// The lowest table mode with this bit rate and codec type, or -1.
QEL_API std::int32_t bitRateToMode(std::uint32_t bitRate, QelCodecType type);
// The lowest table mode with this SU size and codec type, or -1.
QEL_API std::int32_t suSizeToMode(std::uint32_t suSize, QelCodecType type);
// The OVX codec-info mode for an SU size and the two codes (no field masked; -1 for suSize < 8).
QEL_API std::int32_t ov5DecodeParamToMode(std::uint32_t suSize, OvxSamplingFrequency sf,
                                          OvxChannelConfig ch);
// The number of SUs needed for `pcmSize` bytes of PCM; 0 for types that have no such count.
QEL_API std::uint32_t pcmSizeToTotalSu(std::uint32_t pcmSize, std::uint32_t pcmBytesPerSu,
                                       QelCodecType type);

}  // namespace Ov3

// What a wave-ov3 file states: the first six fields match Ov3::Param, all 32 bits wide.
struct WaveOv3Info {
  std::int32_t mode;          // the OV3 mode
  std::uint32_t channelMode;  // joint-stereo flag of the file (0 or 1)
  std::uint32_t bitRate;      // bit/s
  std::uint32_t suSize;       // bytes per SU
  std::uint32_t emphasis;     // the flag in the low byte
  std::uint32_t channels;     // number of channels
  std::uint32_t dataOffset;   // first audio byte, from the start of the parsed buffer
  std::uint32_t dataSize;     // size stated by the data chunk
};
static_assert(sizeof(WaveOv3Info) == 32);

// The parameters of a protected file, laid out word for word like its parsed header record, so
// that record can be passed where this one is asked for. Only codecType, contentSize and suSize
// are read by the library.
struct QelFileParam {
  std::uint32_t version;      // header version
  std::uint32_t cid[5];       // content identifier, 20 opaque bytes
  std::uint32_t algoType;     // algorithm identifier
  std::uint32_t blockSize;    // block size
  QelCodecType codecType;     // content type (9th word)
  std::uint32_t contentSize;  // content size in bytes (10th word)
  std::int32_t mode;          // codec parameters: mode
  std::uint32_t channelMode;  // codec parameters: channel mode
  std::uint32_t bitRate;      // codec parameters: bit rate
  std::uint32_t suSize;       // codec parameters: SU size (14th word)
  std::uint32_t emphasis;     // codec parameters: emphasis in the low byte
  std::uint32_t channels;     // codec parameters: channels
  std::uint32_t dataOffset;   // offset of the first content byte
  std::uint32_t dataLength;   // length of the content data
  std::uint32_t macOffset;    // offset of the first MAC byte
  std::uint32_t mac[2];       // MAC, 8 opaque bytes
  std::uint32_t dataEnd;      // dataOffset + dataLength
  std::uint32_t cidOffset;    // offset of the first cid byte
};
static_assert(sizeof(QelFileParam) == 92);
static_assert(offsetof(QelFileParam, codecType) == 8 * 4);
static_assert(offsetof(QelFileParam, contentSize) == 9 * 4);
static_assert(offsetof(QelFileParam, suSize) == 13 * 4);

// The argument of AacCodecInfo::canPlay.
struct QelAacParam {
  std::uint32_t samplingFrequency;  // Hz
  std::uint32_t channels;           // number of channels
  std::uint32_t extra;              // not examined
  std::uint32_t profile;            // AAC profile; 2 is playable
  std::uint32_t variant;            // 0 or 1 are playable
};
static_assert(sizeof(QelAacParam) == 20);

// The four AAC codec-information bytes as stored (codec id, then three codec-info bytes).
// Members read and write the bytes in place; copying copies the bytes.
class QEL_API AacCodecInfo {
 public:
  // AAC types of the type field.
  static constexpr std::uint32_t kPlain = 0;  // plain AAC
  static constexpr std::uint32_t kSbr = 1;    // with spectral band replication
  static constexpr std::uint32_t kSbrPs = 2;  // with band replication and parametric stereo

  // All four bytes zero.
  AacCodecInfo();
  // A copy of the four bytes at `bytes`.
  explicit AacCodecInfo(const std::uint8_t* bytes);
  // The record that setOv3Mode(mode) writes.
  // Throws code 12 when the mode's top byte is not 0x09 or 0x0A.
  explicit AacCodecInfo(std::int32_t mode);

  // The four bytes, in stored order.
  const std::uint8_t* data() const { return bytes_; }
  // The four bytes, writable.
  std::uint8_t* data() { return bytes_; }
  // Copies the four bytes to `out`.
  void copyTo(std::uint8_t* out) const;

  // Byte 0: the codec id (2 when written here).
  std::uint32_t getCodecId() const;
  // The AAC type field (0 plain, 1 band replication, 2 with parametric stereo, 3 no meaning).
  std::uint32_t getAacType() const;
  // The flag nibble (byte 1, bits 4-7), not interpreted.
  std::uint32_t getFlags() const;
  // The sampling-frequency index (byte 3, bits 0-3).
  std::uint32_t getSamplingFrequencyIndex() const;
  // The channel configuration (byte 3, bits 4-6).
  std::uint32_t getChannelConfig() const;
  // Stores the channel configuration (low 3 bits of `config`); other bits untouched.
  void setChannelConfig(std::uint32_t config);

  // The frequency of the stored index in Hz; 0 for indexes 12-15.
  std::uint32_t getSamplingFrequency() const;
  // Stores the index of a table frequency and returns true; any other value changes nothing.
  bool setSamplingFrequency(std::uint32_t hz);
  // The bit rate in bit/s (10-bit kbit/s field x 1000).
  std::uint32_t getBitrate() const;
  // Stores bps / 1000 in the 10-bit kbit/s field; higher bits are dropped.
  void setBitrate(std::uint32_t bps);
  // The mode number: top byte 0x09 for ADTS, 0x0A for raw, then bytes 1-3.
  std::int32_t getOv3Mode(bool adts) const;
  // Writes the record for an AAC mode (halving the frequency for the band-replication types).
  // Throws code 12 "Invalid VBL/AAC Codec ID: %d" for another top byte; the record is unchanged.
  void setOv3Mode(std::int32_t mode);
  // The default record 02 50 50 24: plain AAC, 80 kbit/s, 44100 Hz, two channels.
  void setDefault();

  // `hz` is one of the nine playable frequencies (8000 to 48000 Hz).
  static bool checkSamplingFrequency(std::uint32_t hz);
  // Profile 2, variant 0 or 1, a playable frequency and one or two channels.
  static bool canPlay(QelAacParam p);

 private:
  std::uint8_t bytes_[4];
};
static_assert(sizeof(AacCodecInfo) == 4);
