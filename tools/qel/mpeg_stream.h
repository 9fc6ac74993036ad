// What the frames of an MPEG audio stream add up to, beyond the library's first-frame record:
// how many there are, how long they play and their average bit rate.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <qelutils/mpeg.h>

namespace qel::tool {

// The stream's totals and where they came from: "xing" (a Xing or Info header), "vbri" (a VBRI
// header), "frames" (the frame headers walked one by one) or "estimate" (the first audio frame's
// bit rate over the audio's size, when asked for and no header states the totals).
struct MpegStreamTotals {
  std::uint64_t frames = 0;
  std::uint64_t audioBytes = 0;  // bytes of those frames
  double duration = 0;           // seconds
  std::uint64_t averageBitRate = 0;
  bool variable = false;  // frames of more than one bit rate (or a Xing or VBRI header says so)
  std::string source;
};

// The offset in `audio` of its first frame that carries audio: 0, or the size of the frame at 0
// when that frame holds a Xing, Info or VBRI header (whose header fields, such as the channel
// mode, need not be the stream's).
std::uint64_t firstAudioFrame(std::span<const std::uint8_t> audio);

// Samples one frame of this header decodes to (384, 1152 or 576).
std::uint32_t samplesPerFrame(const MpegHeader& header);

// Whether the file starts with the signature of a format other than MPEG audio (executables,
// archives, images, documents, other media), whose bytes may sync by chance.
bool hasForeignMagic(std::span<const std::uint8_t> file);

// Whether the frame at the start of `audio` is followed by at least three more frames in a row of
// the same version, layer and frequency, or by at least one up to the end of a shorter stream;
// a frame whose bytes repeat its header more than twice (a false sync) breaks the chain.
bool isConfirmedStream(std::span<const std::uint8_t> audio);

// The totals of the stream whose audio (from its first frame to the end of the audio) is
// `audio`; `before` is the bytes right in front of it in the same buffer, where an info frame and
// more frames may precede the frame the library chose. A cut stream counts the whole frames
// present.
// The file the bytes were mapped from, when a long walk may read it in blocks instead.
struct MpegFile {
  std::string path;
  std::span<const std::uint8_t> bytes;  // the whole file, which `before` and `audio` lie in
};

MpegStreamTotals measureMpegStream(std::span<const std::uint8_t> before,
                                   std::span<const std::uint8_t> audio, bool estimate = false,
                                   const MpegFile* file = nullptr);

}  // namespace qel::tool
