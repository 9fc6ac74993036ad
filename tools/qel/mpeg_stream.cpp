#include "mpeg_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <qelutils/stdiofile.h>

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
    totals.variable = std::memcmp(frame.data() + at, "Xing", 4) == 0;
    return true;
  }
  constexpr std::uint32_t kVbri = 4 + 32;  // after the header and 32 bytes, whatever the mode
  if (kVbri + 18 <= frame.size() && std::memcmp(frame.data() + kVbri, "VBRI", 4) == 0) {
    totals.audioBytes = be::load32(frame.data() + kVbri + 10);
    totals.frames = be::load32(frame.data() + kVbri + 14);
    totals.source = "vbri";
    totals.variable = true;
    return true;
  }
  return false;
}

// Whether the frame at the start of `frame` holds a Xing, Info or VBRI header (it carries no
// audio).
bool isInfoFrame(std::span<const std::uint8_t> frame, const Frame& f) {
  const std::uint32_t at = xingOffset(f.header);
  constexpr std::uint32_t kVbri = 4 + 32;
  return f.header.layer == 3 &&
         ((at + 4 <= frame.size() && (std::memcmp(frame.data() + at, "Xing", 4) == 0 ||
                                      std::memcmp(frame.data() + at, "Info", 4) == 0)) ||
          (kVbri + 4 <= frame.size() && std::memcmp(frame.data() + kVbri, "VBRI", 4) == 0));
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

// Walks the frames from `at` while they start before `limit`, counting whole frames of the same
// stream; a frame that does not decode is skipped up to the next place where two frames of the
// stream follow each other. `final`: `audio` ends where the stream does, else more follows and
// the walk stops at `limit` for the caller to go on. Returns where the walk stopped.
std::uint64_t walk(std::span<const std::uint8_t> audio, std::uint64_t at, std::uint64_t limit,
                   bool final, const Frame& first, MpegStreamTotals& totals) {
  Frame f;
  // Frame headers of a stream repeat (one per bit rate and padding): the sizes of the last few
  // seen are kept by their four bytes, so most frames cost one load and a compare.
  struct Known {
    std::uint32_t word = 0;
    std::uint32_t size = 0;  // 0: nothing kept yet
  };
  Known known[16];
  // The bit-rate index of the first frame; any other one makes the stream variable.
  std::uint32_t rate = at + 4 <= audio.size() ? audio[at + 2] >> 4 : 0;
  while (at < limit && at + 4 <= audio.size()) {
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
      if (((word >> 12) & 15) != rate) totals.variable = true;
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
    if (!found) {
      if (final) break;
      at = std::max(at, limit);
    }
  }
  return at;
}

}  // namespace

std::uint64_t firstAudioFrame(std::span<const std::uint8_t> audio) {
  Frame f;
  if (!frameAt(audio, 0, f)) return 0;
  const std::uint64_t size = static_cast<std::uint32_t>(f.info.frameSize);
  return isInfoFrame(audio.first(std::min<std::uint64_t>(size, audio.size())), f) &&
                 size + 4 <= audio.size()
             ? size
             : 0;
}

std::uint32_t samplesPerFrame(const MpegHeader& header) {
  if (header.layer == 1) return 384;
  if (header.layer == 2 || header.version == 1) return 1152;
  return 576;
}

bool hasForeignMagic(std::span<const std::uint8_t> file) {
  // Formats that say what they are in their first bytes; their data may hold frame-like runs.
  static const struct {
    std::size_t at;
    std::string_view magic;
  } kMagic[] = {
      {0, "RIFF"},
      {0,
       "\x7f"
       "ELF"},
      {0, "MZ"},
      {0, "PK\x03\x04"},
      {0, "PK\x05\x06"},
      {0, "\x89PNG"},
      {0, "%PDF"},
      {0, "%!PS"},
      {0, "\x1f\x8b"},
      {0, std::string_view("\x00\x00\x01\xba", 4)},
      {0, std::string_view("\x00\x00\x01\xb3", 4)},
      {0, "GIF8"},
      {0, "OggS"},
      {0, "fLaC"},
      {0, "BZh"},
      {0,
       "\xfd"
       "7zXZ"},
      {0, "\x28\xb5\x2f\xfd"},
      {0, "7z\xbc\xaf"},
      {0, "\x1a\x45\xdf\xa3"},
      {0, "\xca\xfe\xba\xbe"},
      {0, "!<arch>"},
      {0, "SQLite format 3"},
      {0, "wOFF"},
      {0, "wOF2"},
      {0, "MThd"},
      {0, "FORM"},
      {0, "\xff\xd8\xff"},
      {0, "#!"},
      {0, "TZif"},
      {0, "Xcur"},
      {257, "ustar"},
  };
  for (const auto& m : kMagic) {
    if (m.at + m.magic.size() <= file.size() &&
        std::memcmp(file.data() + m.at, m.magic.data(), m.magic.size()) == 0) {
      return true;
    }
  }
  return false;
}

bool isConfirmedStream(std::span<const std::uint8_t> audio) {
  Frame first;
  // The reserved emphasis code appears in no encoder's output, only in bytes that happen to sync.
  if (!frameAt(audio, 0, first) || first.header.emphasis == 2) return false;
  // Sync, version, layer, frequency and channel mode: what every frame of a stream repeats.
  constexpr std::uint32_t kStreamBits = 0xFFFE0CC0;
  const std::uint32_t stream = be::load32(audio.data()) & kStreamBits;
  std::uint64_t at = 0;
  int frames = 0;
  for (; frames < 4; ++frames) {
    Frame f;
    // Whole frames that end exactly where the stream ends confirm a short stream.
    if (at == audio.size()) return frames >= 2;
    if (!frameAt(audio, at, f) || !sameStream(f, first) || f.header.emphasis == 2) return false;
    const std::uint64_t size = static_cast<std::uint32_t>(f.info.frameSize);
    // A frame cut by the end of the file ends a stream that has shown enough frames already.
    if (at + size > audio.size()) return frames >= 3;
    // Audio data seldom holds its own header; a run of code or tables that repeats one does.
    const std::uint64_t end = std::min<std::uint64_t>(at + size, audio.size());
    int echoes = 0;
    for (std::uint64_t p = nextSync(audio, at + 1); p + 4 <= end; p = nextSync(audio, p + 1)) {
      if ((be::load32(audio.data() + p) & kStreamBits) == stream && ++echoes > 2) return false;
    }
    at += size;
  }
  return true;
}

MpegStreamTotals measureMpegStream(std::span<const std::uint8_t> before,
                                   std::span<const std::uint8_t> audio, bool estimate,
                                   const MpegFile* file) {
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
  const std::uint64_t skip =
      isInfoFrame(leadFrame, lead) ? static_cast<std::uint32_t>(lead.info.frameSize) : 0;
  Frame audioFrame;
  if (estimate && frameAt(stream, skip, audioFrame) && audioFrame.info.bitRate > 0) {
    // As a quick reader does: the stream's bytes at the first audio frame's bit rate.
    totals.source = "estimate";
    totals.audioBytes = stream.size() - skip;
    totals.duration = static_cast<double>(totals.audioBytes) * 8 / audioFrame.info.bitRate;
    totals.frames = static_cast<std::uint64_t>(
        totals.duration * audioFrame.info.samplingFrequency / samples + 0.5);
    totals.averageBitRate = static_cast<std::uint64_t>(audioFrame.info.bitRate);
    return totals;
  }
  totals.source = "frames";
  // An info frame carries no audio: the walk starts behind it. A long stream in a file is read
  // in large blocks: its frames touch every page, and reading them costs less than mapping them.
  constexpr std::uint64_t kBlock = 256u << 10;
  constexpr std::uint64_t kOverlap = 8192;  // more than the largest frame
  if (file == nullptr || stream.size() <= 2 * kBlock) {
    walk(stream, skip, stream.size(), true, lead, totals);
    return finish();
  }
  // Blocks start at multiples of their size in the file and land in a page-aligned buffer: the
  // kernel copies aligned pages several times faster.
  const std::uint64_t base = static_cast<std::uint64_t>(stream.data() - file->bytes.data());
  const std::uint64_t end = base + stream.size();
  QelStdIo reader(file->path.c_str(), "rb");
  constexpr std::size_t kPage = 4096;
  const std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)> block(
      static_cast<std::uint8_t*>(::operator new[](kBlock + kOverlap, std::align_val_t{kPage})),
      [](std::uint8_t* p) { ::operator delete[](p, std::align_val_t{kPage}); });
  std::uint64_t at = base + skip;            // in the file
  std::uint64_t loaded = ~std::uint64_t{0};  // the file offset the block holds, none yet
  while (at + 4 <= end) {
    const std::uint64_t from = at & ~(kBlock - 1);
    const std::uint64_t want = std::min<std::uint64_t>(kBlock + kOverlap, end - from);
    if (loaded != from) {
      reader.seek(static_cast<std::int64_t>(from), SEEK_SET);
      if (reader.read(block.get(), static_cast<std::uint32_t>(want)) != want) {
        // The file changed under us: finish on the mapped bytes.
        walk(stream, at - base, stream.size(), true, lead, totals);
        return finish();
      }
      loaded = from;
    }
    const bool last = from + want == end;
    const std::uint64_t limit = last ? want : kBlock;
    const std::uint64_t stop = walk(std::span(block.get(), static_cast<std::size_t>(want)),
                                    at - from, limit, last, lead, totals);
    if (last || from + stop <= at) break;
    at = from + stop;
  }
  return finish();
}

}  // namespace qel::tool
