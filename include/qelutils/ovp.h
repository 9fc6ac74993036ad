// The OVP packet header: a 96-byte header for OV3 and OVX audio, tagged "O3D " or "OVX ".
//
// Header records hold the format's bytes unchanged (multi-byte fields big-endian); copying
// copies the bytes. Errors are QELExceptionImpl.
#pragma once

#include <cstdint>
#include <type_traits>

#include <qelutils/codec.h>
#include <qelutils/export.h>

// Groups the OVP header types and the codec-info and tag helpers; it has no data of its own.
struct QEL_API Ovp {
  // The first 16 bytes of the header: codec id, codec info and the total SF count.
  struct QEL_API AudioHeader {
    std::uint8_t codecId;       // 0 OV3, 1 OVX
    std::uint8_t codecInfo[3];  // OV3 or OVX layout
    std::uint8_t totalSf[4];    // big-endian
    std::uint8_t reserved[8];   // not interpreted

    // Stores `n` big-endian in the total SF field.
    void setTotalSF(std::uint32_t n);
    // The total SF field.
    std::uint32_t getTotalSF() const;
  };

  // Header bytes 16-63: the KBX version and bytes this library does not interpret.
  struct QEL_API SecureAudioHeader {
    std::uint8_t kbxVersion[4];  // big-endian
    std::uint8_t reserved[44];   // not interpreted

    // Stores `v` big-endian in the KBX version field.
    void setKbxVersion(std::uint32_t v);
    // The KBX version field.
    std::uint32_t getKbxVersion() const;
  };

  // The whole 96-byte header.
  struct QEL_API Header {
    AudioHeader audio;          // bytes 0-15
    SecureAudioHeader secure;   // bytes 16-63
    std::uint8_t tag[4];        // "O3D " or "OVX "
    std::uint8_t reserved[28];  // not interpreted

    // All 96 bytes zero.
    Header();
    // True when the tag is "O3D " or "OVX ".
    bool verify() const;
    // Rebuilds the whole header from `p` (every other field zero).
    // Throws code 14 for a record that is not OV3 at 44100 Hz and 66, 105 or 132 kbit/s, or OVX.
    void setOv3Param(const Ov3::Param& p);
    // The codec record the header describes; only the codec id decides OV3 or OVX.
    // Throws code 14 for an unknown codec id or OV3 codec info, code 12 from Ov3::getParam.
    Ov3::Param getOv3Param() const;
  };

  // The size of the ID3v2-style tag at `p` (10 readable bytes), or 0 when there is none.
  static std::uint32_t getId3TagSize(const void* p);
  // Packs OV3 codec info into out[0..2]; no argument is masked or tested.
  static void setOv3CodecInfo(std::uint8_t* out, std::uint32_t joint, std::uint32_t emphasis,
                              std::uint32_t samplingCode, std::uint32_t frameLength);
  // Unpacks OV3 codec info; the frame length is in 8-byte units.
  static void getOv3CodecInfo(const std::uint8_t* in, std::uint32_t& joint, std::uint32_t& emphasis,
                              std::uint32_t& samplingCode, std::uint32_t& frameLength);
  // Unpacks OVX codec info (in[1..2], the OVX codec-info word); in[0] is not read.
  static void getOvxCodecInfo(const std::uint8_t* in, std::uint32_t& samplingCode,
                              std::uint32_t& channelConfig, std::uint32_t& frameLengthField);

  // An empty tag (an empty title, then padding) that writers put in front of a header.
  static const std::uint8_t* const emptyId3Tag;
  // The size of emptyId3Tag: 32.
  static const std::uint32_t emptyId3TagSize;
};

static_assert(sizeof(Ovp::AudioHeader) == 16);
static_assert(sizeof(Ovp::SecureAudioHeader) == 48);
static_assert(sizeof(Ovp::Header) == 96);
static_assert(std::is_standard_layout_v<Ovp::Header>);
