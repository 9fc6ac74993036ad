// MPEG audio frames: the first frame of an MP3 file in memory, bare or inside RIFF, and the
// decoding of a 4-byte frame header.
//
// Mp3Body never owns the bytes it points into: keep the buffer alive while `frame` is used.
// No shared state; one thread uses an Mp3Body at a time.
#pragma once

#include <cstdint>

#include <qelutils/export.h>

// The fields of a 4-byte MPEG audio frame header, decoded.
struct MpegHeader {
  std::int32_t version;                 // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  std::int32_t layer;                   // 1, 2 or 3
  std::int32_t protection;              // 1 when a CRC follows the header
  std::int32_t bitRateIndex;            // 1 to 14
  std::int32_t samplingFrequencyIndex;  // 0 to 2
  std::int32_t padding;                 // 0 or 1
  std::int32_t privateBit;              // 0 or 1
  std::int32_t channelMode;             // 0 to 3; 3 is single channel
  std::int32_t modeExtension;           // 0 to 3
  std::int32_t copyBit;                 // 0 or 1
  std::int32_t homeBit;                 // 0 or 1
  std::int32_t emphasis;                // 0 to 3
};
static_assert(sizeof(MpegHeader) == 48);

// What a frame header implies about the stream.
struct MpegInfo {
  std::int32_t channels;           // 1 for single channel, else 2
  std::int32_t bitRate;            // bit/s
  std::int32_t samplingFrequency;  // Hz
  std::int32_t pcmBytesPerFrame;   // bytes of 16-bit PCM one frame decodes to
  std::int32_t frameSize;          // bytes of the whole frame, header included
};
static_assert(sizeof(MpegInfo) == 20);

// The first MPEG audio frame found in a caller's buffer; a plain copyable value.
class QEL_API Mp3Body {
 public:
  // No frame: `frame`, `frameOffset` and `size` zero, `header` and `info` unset.
  Mp3Body();
  // Finds the first frame whose successor agrees in channels, bit rate and frequency, else
  // falls back to parseBody; throws code 14 when neither finds a frame or the container is bad.
  Mp3Body(const void* data, std::uint32_t size);

  // Finds the first frame whose successor agrees in version and layer; throws code 14 when
  // there is none or the container is bad.
  void parseBody(const void* data, std::uint32_t size);

  // From `start` (relative to `frame`), finds the next offset where a frame plausibly begins;
  // updates `header` and `info` as it scans. Returns false when there is none; never throws.
  bool seekHeader(std::uint32_t start, std::uint32_t& found);

  // Decodes four header bytes into `header` and, on success, `info`; false when they are not
  // a frame header (`header` may be partly written). Never throws.
  static bool parseHeader(const std::uint8_t* octets, MpegHeader& header, MpegInfo& info);

  // Derives `info` from a decoded header; throws code 14 when the version, layer, bit-rate
  // index or sampling-frequency index is out of range.
  static void getMpegInfo(const MpegHeader& header, MpegInfo& info);

  const std::uint8_t* frame;  // first accepted frame, inside the caller's buffer
  std::uint32_t frameOffset;  // offset of `frame` from the start of the buffer
  std::uint32_t size;         // bytes from `frame` to the end of the audio (trailing tag excluded)
  MpegHeader header;          // header of the frame last decoded
  MpegInfo info;              // information of the frame last decoded
};
