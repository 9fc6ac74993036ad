// What the frames of an MPEG audio stream add up to, beyond the library's first-frame record:
// how many there are, how long they play and their average bit rate.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <qelutils/mpeg.h>

namespace qel::tool {

// The stream's totals and where they came from: "xing" (a Xing or Info header), "vbri" (a VBRI
// header) or "frames" (the frame headers walked one by one).
struct MpegStreamTotals {
  std::uint64_t frames = 0;
  std::uint64_t audioBytes = 0;  // bytes of those frames
  double duration = 0;           // seconds
  std::uint64_t averageBitRate = 0;
  std::string source;
};

// Samples one frame of this header decodes to (384, 1152 or 576).
std::uint32_t samplesPerFrame(const MpegHeader& header);

// Whether the frame at the start of `audio` is followed by at least three more frames in a row of
// the same version, layer and frequency, or by such frames up to the end of a shorter stream.
bool isConfirmedStream(std::span<const std::uint8_t> audio);

// The totals of the stream whose audio (from its first frame to the end of the audio) is
// `audio`; `before` is the bytes right in front of it in the same buffer, where an info frame and
// more frames may precede the frame the library chose. A cut stream counts the whole frames
// present.
MpegStreamTotals measureMpegStream(std::span<const std::uint8_t> before,
                                   std::span<const std::uint8_t> audio);

}  // namespace qel::tool
