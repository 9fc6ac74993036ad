// The 96-byte EA3 header of ORVEX audio files: field access, playability checks, translation to
// and from the codec parameter record, and loading and storing it in files.
//
// The record is the header's bytes and nothing else: members read and write fields in place,
// copying copies the 96 bytes. Multi-byte fields are big-endian. Nothing here holds state.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include <qelutils/codec.h>
#include <qelutils/export.h>
#include <qelutils/mpeg.h>

namespace Ea3 {

// The EA3 header as it lies in a file, byte for byte.
class QEL_API Header {
 public:
  // Byte 32: what the audio data holds.
  enum Codec : std::uint8_t {
    CODEC_OV3 = 0,
    CODEC_OVX = 1,
    CODEC_AAC = 2,
    CODEC_MP3 = 3,
    CODEC_LPCM = 4,
    CODEC_WMA = 5,
    CODEC_LOSSLESS = 32,      // lossless without a lossy core
    CODEC_LOSSLESS_OVX = 33,  // lossless over an OVX core
    CODEC_LOSSLESS_OV3 = 34,  // lossless over an OV3 core
  };

  // Bytes 6-7: the encryption id. Only these five values are known to canPlay and canConvert.
  enum Eid : std::uint32_t {
    EID_0001 = 0x0001,  // written by reset
    EID_0080 = 0x0080,
    EID_FF80 = 0xFF80,  // plain
    EID_FFFE = 0xFFFE,
    EID_FFFF = 0xFFFF,  // plain
  };

  // A 4-byte unsigned field stored most significant byte first.
  struct BeUInt32 {
    // Stores the four bytes of `value` and returns it.
    std::uint32_t operator=(std::uint32_t value);
    // Reads the four bytes.
    operator std::uint32_t() const;

    std::uint8_t bytes[4];  // most significant first
  };

  // Bytes 32-35 read as MP3 codec information (codec id 3).
  struct Mp3CodecInfo {
    // b34 bits 0-3: the MPEG bit-rate index.
    std::uint32_t bitRateIndex() const { return info[1] & 0x0Fu; }
    // b34 bits 4-5: 1 Layer III, 2 Layer II, 3 Layer I, 0 invalid.
    std::uint32_t layerIndex() const { return (info[1] >> 4) & 3u; }
    // b34 bits 6-7: 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1, 1 invalid.
    std::uint32_t versionIndex() const { return info[1] >> 6; }
    // b35 bits 2-3: the MPEG emphasis field.
    std::uint32_t emphasis() const { return (info[2] >> 2) & 3u; }
    // b35 bits 4-5: the MPEG channel mode.
    std::uint32_t channelMode() const { return (info[2] >> 4) & 3u; }
    // b35 bits 6-7: the MPEG sampling-frequency index.
    std::uint32_t samplingFrequencyIndex() const { return info[2] >> 6; }

    std::uint8_t codecId;  // b32
    std::uint8_t info[3];  // b33, b34, b35
  };

  // Bytes 32-35 read as lossless codec information (codec ids 32, 33, 34).
  struct LosslessCodecInfo {
    // b33 bits 6-7: samples per SU are 512 shifted left by this (3 is invalid).
    std::uint32_t suLengthSelector() const { return info[0] >> 6; }
    // b33 bits 0-2: 0 no core, 1 OVX core, 2 OV3 core.
    std::uint32_t coreKind() const { return info[0] & 7u; }
    // b34 bits 0-3 and b35: the samples in the last SU.
    std::uint32_t lastSuSamples() const { return ((info[1] & 0x0Fu) << 8) | info[2]; }
    // Padding bytes of the decoded PCM: always 0.
    std::uint32_t getPcmPaddingBytes() const { return 0; }

    std::uint8_t codecId;  // b32
    std::uint8_t info[3];  // b33, b34, b35
  };

  // Leaves the bytes unset; call reset or init before use.
  Header() = default;
  // Loads the header from a memory block (see init).
  // Throws code 14 when the block is too short.
  Header(const void* data, std::uint32_t size, std::uint32_t* headerEnd);
  // Loads the header from a file (see init).
  // Throws code 22, 19 or 21 when the file cannot be opened, read or positioned.
  Header(const char* path, std::uint32_t* headerEnd, std::uint32_t* dataSize,
         std::uint32_t* id3Size);

  // Loads the 96 bytes behind the leading tag of a memory block; stores the offset of the
  // header's end in `headerEnd` when not null. Throws code 14 "short EA3 file".
  void init(const void* data, std::uint32_t size, std::uint32_t* headerEnd);
  // Loads the 96 bytes behind the leading tag of a file; stores the header's end, the bytes
  // after it and the tag size in the pointers that are not null. Throws code 22, 19 or 21.
  void init(const char* path, std::uint32_t* headerEnd, std::uint32_t* dataSize,
            std::uint32_t* id3Size);

  // All bytes 0, then magic "EA3", version 1, header size 96 and encryption id 0x0001.
  void reset();

  // The 96 bytes.
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this); }
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this); }

  // Byte 3.
  std::uint8_t getVersion() const { return version; }
  void setVersion(std::uint8_t v) { version = v; }
  // Bytes 4-5.
  std::uint16_t getHeaderSize() const;

  // Bytes 6-7.
  Eid getEid() const;
  // Stores the low 16 bits of `eid` in bytes 6-7.
  void setEid(Eid eid);

  // False when bytes 8-11 are not zero; else copies the 20-byte content ID (bytes 12-31).
  bool getQelcid(unsigned char* out) const;
  // Bytes 8-11 become 0, bytes 12-31 the 20 bytes at `in`.
  void setQelcid(const unsigned char* in);
  // When bytes 8-23 are the Tcid prefix, copies the 8-byte Tcid (bytes 24-31) and returns
  // true; else leaves `out` untouched and returns false.
  bool getTcid(unsigned char* out) const;

  // Byte 32.
  Codec getCodecId() const { return static_cast<Codec>(codecId); }
  // Bytes 32-35 in their MP3 and lossless readings.
  Mp3CodecInfo getMp3CodecInfo() const;
  LosslessCodecInfo getLosslessCodecInfo() const;

  // Byte 47.
  std::int8_t getRelativeVolume() const { return relativeVolume; }
  // Stores byte 47 and raises the version byte to 2 when it is below.
  void setRelativeVolume(std::int8_t v);

  // For lossless content the SU count of bytes 40-43, else -1.
  std::int64_t getLosslessTotalSuCount() const;
  // For lossless content (N - 2) x samples per SU + the samples in the last SU, where N is the
  // SU count; 0 when N is below 2; -1 for other content.
  std::int64_t getLosslessTotalSamples() const;

  // Magic "EA3" and header size 96.
  bool verify() const;
  // Magic "EA3".
  bool canRead() const;
  // The encryption id is 0xFF80 or 0xFFFF.
  bool isPlain() const;
  // Not isPlain.
  bool isEncrypted() const;
  // Codec id 0 at 44100 Hz, codec id 1 at 44100 Hz with two channels, any codec but 32.
  bool isSupportedORVEX() const;

  // Codec info 00 20 26, 00 20 30 or 02 20 18.
  bool checkCodecInfoOV3() const;
  // Codec info 00 28 xx of a two-channel 44100 Hz OVX table mode.
  bool checkCodecInfoOVX() const;
  // Codec info 00 29 00.
  bool checkCodecInfoLPCM() const;
  // Lossless over OV3 at 132000 bit/s.
  bool checkCodecInfoLosslessOV3() const;
  // Lossless over a two-channel 44100 Hz OVX table mode other than 33000 bit/s.
  bool checkCodecInfoLosslessOVX() const;

  // Magic, a known encryption id, and codec information a player handles.
  bool canPlay() const;
  // Magic, a known encryption id, and codec information a converter handles.
  bool canConvert() const;

  // Fills `p` from the codec id and codec information.
  // Throws code 14 (or 12 from the mode table) for content it does not know.
  void getOv3Param(Ov3::Param& p) const;
  // The mode of the record getOv3Param produces; -1 for MP3 and WMA, which have none.
  // Throws as getOv3Param.
  std::int32_t getOv3Mode() const;
  // Writes codec id, codec information, version and core codec bytes from `p`.
  // Throws code 14 for content it cannot store; the codec bytes may be half written then.
  void setOv3Param(const Ov3::Param& p);
  // Translates MP3 codec information into `out`. Throws code 14 for invalid indexes.
  void getMpegInfo(const Mp3CodecInfo& ci, MpegInfo& out) const;

  // The fields, in file order.
  std::uint8_t magic[3];          // "EA3"
  std::uint8_t version;           // newest feature written: 1, 2 or 3
  std::uint8_t headerSize[2];     // 00 60
  std::uint8_t eid[2];            // encryption id
  std::uint8_t contentIds[24];    // content ID or Tcid
  std::uint8_t codecId;           // Codec
  std::uint8_t codecInfo[3];      // b33, b34, b35
  std::uint8_t reserved36[4];     // carried unchanged
  BeUInt32 losslessTotalSuCount;  // SU count of lossless content
  std::uint8_t reserved44[3];     // carried unchanged
  std::int8_t relativeVolume;     // signed
  std::uint8_t coreCodec[4];      // lossless core: codec id and codec info
  std::uint8_t reserved52[44];    // carried unchanged
};

static_assert(sizeof(Header) == 96);
static_assert(std::is_standard_layout_v<Header> && std::is_trivially_copyable_v<Header>);

// Size of the ID3v2-form tag ("ID3" or "ea3") at `p`, footer included; 0 when there is none.
// Reads exactly 10 bytes.
QEL_API std::uint32_t getId3TagSize(const void* p);

// Writes the 96 bytes of `header` over the header behind the file's leading tag.
// Throws code 22, 19, 21 or 20 when the file cannot be opened, read, positioned or written.
QEL_API void updateHeader(const char* path, const Header& header);

// Reads the header behind the file's leading tag, lets `change` edit it and writes it back, all
// through one open that nobody else may share, so no other writer's change is lost in between.
// Returns the tag size. Throws code 14 "no EA3 header" (and writes nothing) when the file holds
// no "EA3" header behind its tag, code 22, 19, 21 or 20 as updateHeader, and what `change`
// throws, before anything is written.
QEL_API std::uint32_t rewriteHeader(const char* path, const std::function<void(Header&)>& change);

// Whether the file holds "EA3" behind its leading tag; false for a null path and on any error.
QEL_API bool isQLAFile(const char* path);

}  // namespace Ea3
