// Internals of Mp3Body: the container stripping and the frame search over a block.
#pragma once

#include <cstdint>

#include <qelutils/mpeg.h>

namespace qel::detail {

// The MPEG data inside a buffer: `offset` from its start and `size` bytes long.
struct MpegSpan {
  std::uint64_t offset;
  std::uint64_t size;
};

// Strips a RIFF WAVE/RMP3 wrapper, one leading ID3v2 tag and a trailing 128-byte "TAG"
// block; throws code 14 when the wrapper or tag is broken.
MpegSpan stripMpegContainer(const std::uint8_t* data, std::uint64_t size);

// Which frames the search accepts.
enum class FrameRule {
  Strict,  // the next frame agrees in channels, bit rate and sampling frequency
  Loose,   // the next frame agrees in version and layer
  // Strict, and when it finds none, the answer the loose rule gives: both in one pass
  StrictThenLoose,
};

// Searches `size` bytes for the first frame under `rule`; on success stores its offset and
// leaves `header` and `info` decoded from it. Returns false when no frame is accepted.
bool findFirstFrame(const std::uint8_t* data, std::uint64_t size, FrameRule rule,
                    std::uint64_t& offset, MpegHeader& header, MpegInfo& info);

}  // namespace qel::detail
