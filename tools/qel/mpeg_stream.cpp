#include "mpeg_stream.h"

#include <algorithm>
#include <cstring>

#include "src/base/endian.h"

namespace qel::tool {
namespace {

namespace be = qel::detail::be;

struct Frame {
  MpegHeader header;
  MpegInfo info;
};

// Decodes the frame header at `at` when four bytes are there.
bool frameAt(std::span<const std::uint8_t> bytes, std::uint64_t at, Frame& frame) {
  return at + 4 <= bytes.size() &&
         Mp3Body::parseHeader(bytes.data() + at, frame.header, frame.info);
}

// The next position at or after `from` that holds the first byte of a sync word, or the size.
std::uint64_t nextSync(std::span<const std::uint8_t> bytes, std::uint64_t from) {
  if (from >= bytes.size()) return bytes.size();
  const void* hit = std::memchr(bytes.data() + from, 0xFF, bytes.size() - from);
  return hit == nullptr
             ? bytes.size()
             : static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
}

// Frames of one stream keep version, layer and frequency; only the bit rate may change.
bool sameStream(const Frame& a, const Frame& b) {
  return a.header.version == b.header.version && a.header.layer == b.header.layer &&
         a.info.samplingFrequency == b.info.samplingFrequency;
}

// Where a frame's side information ends and a Xing/Info header may begin.
std::uint32_t xingOffset(const MpegHeader& h) {
  const bool mono = h.channelMode == 3;
  const std::uint32_t side = h.version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return 4 + side;
}

// The frame count and byte count a Xing/Info or VBRI header in `frame` states, if any.
bool infoHeader(std::span<const std::uint8_t> frame, const Frame& f, MpegStreamTotals& totals) {
  if (f.header.layer != 3) return false;
  const std::uint32_t at = xingOffset(f.header);
  if (at + 16 <= frame.size() && (std::memcmp(frame.data() + at, "Xing", 4) == 0 ||
                                  std::memcmp(frame.data() + at, "Info", 4) == 0)) {
    const std::uint32_t flags = be::load32(frame.data() + at + 4);
    std::uint32_t field = at + 8;
    if ((flags & 1u) == 0) return false;  // no frame count: walk the frames instead
    totals.frames = be::load32(frame.data() + field);
    field += 4;
    if ((flags & 2u) != 0 && field + 4 <= frame.size()) {
      totals.audioBytes = be::load32(frame.data() + field);
    }
    totals.source = "xing";
    return true;
  }
  constexpr std::uint32_t kVbri = 4 + 32;  // after the header and 32 bytes, whatever the mode
  if (kVbri + 18 <= frame.size() && std::memcmp(frame.data() + kVbri, "VBRI", 4) == 0) {
    totals.audioBytes = be::load32(frame.data() + kVbri + 10);
    totals.frames = be::load32(frame.data() + kVbri + 14);
    totals.source = "vbri";
    return true;
  }
  return false;
}

// Whether the frame at the start of `frame` holds a Xing or Info header (it carries no audio).
bool isInfoFrame(std::span<const std::uint8_t> frame, const Frame& f) {
  const std::uint32_t at = xingOffset(f.header);
  return f.header.layer == 3 && at + 4 <= frame.size() &&
         (std::memcmp(frame.data() + at, "Xing", 4) == 0 ||
          std::memcmp(frame.data() + at, "Info", 4) == 0);
}

// The first position in `before` from which whole frames of the stream lead exactly to its
// end, or before.size() when there is none.
std::uint64_t streamStart(std::span<const std::uint8_t> before, const Frame& first) {
  for (std::uint64_t p = nextSync(before, 0); p + 4 <= before.size(); p = nextSync(before, p + 1)) {
    std::uint64_t at = p;
    Frame f;
    while (at < before.size() && frameAt(before, at, f) && sameStream(f, first)) {
      at += static_cast<std::uint32_t>(f.info.frameSize);
    }
    if (at == before.size()) return p;
  }
  return before.size();
}

// Walks the frames from `at`, counting whole frames of the same stream; a frame that does not
// decode is skipped up to the next place where two frames of the stream follow each other.
void walk(std::span<const std::uint8_t> audio, std::uint64_t at, const Frame& first,
          MpegStreamTotals& totals) {
  Frame f;
  // Frame headers of a stream repeat (one per bit rate and padding): the sizes of the last few
  // seen are kept by their four bytes, so most frames cost one load and a compare.
  struct Known {
    std::uint32_t word = 0;
    std::uint32_t size = 0;  // 0: nothing kept yet
  };
  Known known[16];
  while (at + 4 <= audio.size()) {
    const std::uint32_t word = be::load32(audio.data() + at);
    Known& slot = known[(word >> 9) & 15];  // bit-rate index and padding bit
    if (slot.size != 0 && slot.word == word) {
      if (at + slot.size > audio.size()) break;
      ++totals.frames;
      totals.audioBytes += slot.size;
      at += slot.size;
      continue;
    }
    if (frameAt(audio, at, f) && sameStream(f, first)) {
      const std::uint64_t size = static_cast<std::uint32_t>(f.info.frameSize);
      slot = {word, static_cast<std::uint32_t>(size)};
      if (at + size > audio.size()) break;  // a frame cut by the end of the file
      ++totals.frames;
      totals.audioBytes += size;
      at += size;
      continue;
    }
    // Lost the beat: look for the next frame whose successor is also a frame of the stream.
    bool found = false;
    for (std::uint64_t p = nextSync(audio, at + 1); p + 4 <= audio.size() && !found;
         p = nextSync(audio, p + 1)) {
      if (!frameAt(audio, p, f) || !sameStream(f, first)) continue;
      Frame next;
      const std::uint64_t q = p + static_cast<std::uint32_t>(f.info.frameSize);
      if (q == audio.size() || (frameAt(audio, q, next) && sameStream(next, first))) {
        at = p;
        found = true;
      }
    }
    if (!found) break;
  }
}

}  // namespace

std::uint32_t samplesPerFrame(const MpegHeader& header) {
  if (header.layer == 1) return 384;
  if (header.layer == 2 || header.version == 1) return 1152;
  return 576;
}

bool isConfirmedStream(std::span<const std::uint8_t> audio) {
  Frame first;
  // The reserved emphasis code appears in no encoder's output, only in bytes that happen to sync.
  if (!frameAt(audio, 0, first) || first.header.emphasis == 2) return false;
  std::uint64_t at = static_cast<std::uint32_t>(first.info.frameSize);
  for (int more = 0; more < 3; ++more) {
    Frame f;
    // Frames up to the end of the stream (the last one may be cut) confirm a short stream.
    if (at >= audio.size() || (at + 4 > audio.size())) return more > 0 || at >= audio.size();
    if (!frameAt(audio, at, f) || !sameStream(f, first) || f.header.emphasis == 2) return false;
    at += static_cast<std::uint32_t>(f.info.frameSize);
  }
  return true;
}

MpegStreamTotals measureMpegStream(std::span<const std::uint8_t> before,
                                   std::span<const std::uint8_t> audio) {
  MpegStreamTotals totals;
  Frame first;
  if (!frameAt(audio, 0, first)) return totals;
  const std::uint32_t samples = samplesPerFrame(first.header);
  const auto finish = [&] {
    const double rate = first.info.samplingFrequency;
    totals.duration = rate > 0 ? static_cast<double>(totals.frames) * samples / rate : 0;
    totals.averageBitRate =
        totals.duration > 0
            ? static_cast<std::uint64_t>(
                  static_cast<double>(totals.audioBytes) * 8 / totals.duration + 0.5)
            : 0;
    return totals;
  };

  // The library takes the first frame whose successor agrees in bit rate, which in a VBR stream
  // passes over its info frame and often more: the stream starts at the first frame in front of
  // `audio` from which whole frames lead exactly to it (`before` ends where `audio` begins).
  const std::uint64_t start = streamStart(before, first);
  const std::span<const std::uint8_t> stream(before.data() + start,
                                             (before.size() - start) + audio.size());
  Frame lead;
  frameAt(stream, 0, lead);
  const std::span<const std::uint8_t> leadFrame =
      stream.first(std::min<std::size_t>(stream.size(), lead.info.frameSize));
  // A stated byte count beyond the bytes present means a cut file: its frames are counted.
  if (infoHeader(leadFrame, lead, totals) && totals.audioBytes <= stream.size()) {
    if (totals.audioBytes == 0) totals.audioBytes = stream.size();
    return finish();
  }
  totals = {};
  totals.source = "frames";
  // An info frame carries no audio: the walk starts behind it.
  walk(stream, isInfoFrame(leadFrame, lead) ? static_cast<std::uint32_t>(lead.info.frameSize) : 0,
       lead, totals);
  return finish();
}

}  // namespace qel::tool
