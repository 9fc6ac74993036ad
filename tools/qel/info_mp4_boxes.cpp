/*
 * Reads an MP4 file's box tree from memory, once for a 20-byte content identifier and once for a
 * JSON summary of its audio tracks. The identifier follows fixed box paths with a strict walk that
 * gives up on a box overrunning its container; it is copied from a stored block or else computed
 * from two sample tables and the middle of the media data. The summary uses a lenient walk that
 * cuts boxes to the bytes present and leaves out what it cannot find. Both take their box headers
 * from one reader and pass absolute file offsets around, which are turned into bytes only after
 * clipping.
 */
#include "info_mp4_boxes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <qelutils/digest.h>
#include <qelutils/exception.h>

#include "src/foundation/byte_cursor.h"

namespace qel::tool {
namespace {

namespace be = qel::detail::be;
using qel::detail::fitsWithin;
using Bytes = std::span<const std::uint8_t>;

// The extended type of the box that holds a stored identifier, and the head of the block in it.
const unsigned char kOuterUuid[16] = {0xBA, 0x91, 0x54, 0x7A, 0xD2, 0x33, 0x47, 0x74,
                                      0xAC, 0x94, 0x9B, 0x6C, 0x0F, 0x04, 0x59, 0x5C};
// These 70 bytes must match in full; the 20 bytes of the identifier follow them.
const unsigned char kBlockHead[70] = {
    0xA0, 0x5B, 0x10, 0xE2, 0x4E, 0xA6, 0x47, 0x19, 0x9D, 0x69, 0x08, 0x61, 0xE6, 0x10,
    0xFF, 0x2D, 'G',  'E',  'O',  'B',  0x00, 0x00, 0x01, 'a',  'p',  'p',  'l',  'i',
    'c',  'a',  't',  'i',  'o',  'n',  '/',  'x',  '-',  'c',  'p',  '-',  'm',  'm',
    '-',  'm',  'e',  't',  'a',  0x00, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x45, 0x00, 0x5F,
    0x00, 0x54, 0x00, 0x43, 0x00, 0x49, 0x00, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The 70 bytes of the head and the 20 of the identifier.
constexpr std::uint64_t kBlockSize = 90;
// The most media data that goes into a computed identifier, in bytes.
constexpr std::uint64_t kMdatWindow = 16384;

// One box header at `pos`: its header size, content size and type; false when the walk ends
// there (fewer than 8 bytes, or a size below 8 that is neither 0 nor 1). `end` is where a
// size-0 box ends.
struct Header {
  std::uint64_t header = 8;
  std::uint64_t content = 0;
  // Set for a 64-bit size and also for a size of 0, which reaches to the end.
  bool wide = false;
  // Points at four characters in the file's own bytes, with no terminator behind them.
  const std::uint8_t* type = nullptr;
};

bool headerAt(Bytes file, std::uint64_t pos, std::uint64_t end, Header& h) {
  if (!fitsWithin(pos, 8, file.size())) return false;
  const std::uint32_t size = be::load32(file.data() + pos);
  h.type = file.data() + pos + 4;
  h.wide = size < 2;
  if (size == 1) {
    if (!fitsWithin(pos, 16, file.size())) return false;
    const std::uint64_t large = be::load64(file.data() + pos + 8);
    // A 64-bit size counts its 16 header bytes, so less is impossible. The upper bound lets walk
    // convert sizes to signed numbers without a change of value.
    if (large < 16 || large > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
    h.header = 16;
    h.content = large - 16;
    return true;
  }
  h.header = 8;
  if (size == 0) {
    // Gives 0 rather than wrapping when the container ends inside this header.
    h.content = end > pos + 8 ? end - pos - 8 : 0;
    return true;
  }
  if (size < 8) return false;
  // This is the stated size, which may exceed both container and file; callers have to clip it.
  h.content = size - 8;
  return true;
}

// The library's walk: `match` decides on a box of the wanted type and says how many bytes of
// its content it read (which the walk inside then starts behind).
// With `wide` null the walk stops at a 64-bit or to-the-end size as the library's does; else it
// reads them and sets *wide when it met one.
template <class Match>
std::optional<Mp4Box> walk(Bytes file, std::uint64_t pos, std::int64_t limit,
                           const std::vector<std::string>& path, Match match, bool* wide) {
  // The path element being looked for. `pos` and `limit` describe what is left of the container at
  // that level, and both change together.
  std::size_t current = 0;
  while (limit > 0 && current < path.size()) {
    Header h;
    const std::uint64_t end = std::min<std::uint64_t>(file.size(), pos + limit);
    // A header that cannot be read ends the whole walk, as no later box could be located.
    if (!headerAt(file, pos, end, h) || (h.wide && wide == nullptr)) return std::nullopt;
    if (h.wide) *wide = true;
    const std::uint64_t start = pos + h.header;
    std::uint64_t consumed = 0;
    // `match` is asked only about a box of the right type. When it refuses, the box is passed over
    // like any other and the search goes on behind it.
    if (std::memcmp(h.type, path[current].data(), 4) == 0 &&
        match(current, start, h.content, consumed)) {
      // The position is behind the bytes `match` consumed, but the size is still that of the whole
      // content.
      if (current + 1 == path.size()) return Mp4Box{start + consumed, h.content, h.wide};
      // The inner walk may not pass the box's own content or what its container has left: with a
      // limit of 100, an 8-byte header and a content of 200, the room is 92.
      const std::int64_t room = std::min<std::int64_t>(
          static_cast<std::int64_t>(std::min<std::uint64_t>(h.content, INT64_MAX)),
          limit - static_cast<std::int64_t>(h.header));
      limit = room - static_cast<std::int64_t>(consumed);
      pos = start + consumed;
      // There is no way back up: if the first matching box lacks the next one on the path, the
      // walk ends without a result and does not try its siblings.
      ++current;
      continue;
    }
    const std::uint64_t whole = h.header + h.content;
    // A box that overruns its container leaves no sound position for the next one, so the search
    // ends here.
    if (whole > static_cast<std::uint64_t>(limit)) return std::nullopt;
    pos += whole;
    limit -= static_cast<std::int64_t>(whole);
  }
  return std::nullopt;
}

// The bytes of [offset, offset + length) that the file holds.
Bytes clip(Bytes file, std::uint64_t offset, std::uint64_t length) {
  if (offset >= file.size()) return {};
  // The length is compared with what remains behind the offset, so offset + length is never formed
  // and cannot wrap.
  return file.subspan(
      static_cast<std::size_t>(offset),
      static_cast<std::size_t>(std::min<std::uint64_t>(length, file.size() - offset)));
}

void hash(QelSha& sha, Bytes bytes) {
  while (!bytes.empty()) {
    // The digest takes a 32-bit length, so larger ranges go in pieces of 1 GiB: 3 GiB needs three
    // calls, with the same result as one.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    sha.update(bytes.data(), static_cast<std::uint32_t>(n));
    bytes = bytes.subspan(n);
  }
}

// mp4Identifier catches this error on its first attempt and lets it through on the second.
[[noreturn]] void fail(const std::string& text) {
  throw QELExceptionImpl(QelError::InvalidData, nullptr, text, nullptr, __LINE__);
}

// The children of a box's content, in order: calls `each(type, content, size)` for every one.
template <class Each>
void children(Bytes file, std::uint64_t begin, std::uint64_t size, Each each) {
  const std::uint64_t end = std::min<std::uint64_t>(file.size(), begin + size);
  std::uint64_t pos = begin;
  Header h;
  while (pos < end && headerAt(file, pos, end, h)) {
    const std::string type(reinterpret_cast<const char*>(h.type), 4);
    const std::uint64_t start = pos + h.header;
    // The callback gets the size cut to the container; the inner min gives 0 instead of a wrapped
    // number when the header already reaches past the end.
    const std::uint64_t content = std::min(h.content, end - std::min(end, start));
    // The callback returns true to go on and false to stop.
    if (!each(type, start, content)) return;
    // An overrunning box has been reported in its cut form, but nothing can follow it.
    if (h.content > end - std::min(end, start)) return;
    pos = start + h.content;
  }
}

// The first child of this type, if any.
std::optional<std::pair<std::uint64_t, std::uint64_t>> child(Bytes file, std::uint64_t begin,
                                                             std::uint64_t size,
                                                             const std::string& wanted) {
  // Holds the content's absolute offset and its size as cut by children, so a found box may be
  // shorter than it states.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> found;
  children(file, begin, size, [&](const std::string& type, std::uint64_t c, std::uint64_t n) {
    if (type != wanted) return true;
    found = std::pair{c, n};
    return false;
  });
  return found;
}

// An MPEG-4 descriptor's tag and expandable length at `at`; false when it does not fit.
bool descriptor(Bytes b, std::size_t& at, std::uint8_t& tag, std::uint64_t& length) {
  if (at >= b.size()) return false;
  tag = b[at++];
  length = 0;
  // At most four length bytes of seven bits each; the high bit says that another follows. 81 05
  // gives 1 * 128 + 5 = 133.
  for (int i = 0; i < 4; ++i) {
    if (at >= b.size()) return false;
    const std::uint8_t c = b[at++];
    length = (length << 7) | (c & 0x7Fu);
    if ((c & 0x80) == 0) break;
  }
  // On success `at` stands at the first content byte. It has moved on failure too, so callers stop
  // there.
  return fitsWithin(at, length, b.size());
}

// Names MPEG-4 audio object types. Null makes the caller leave the profile out, while the number
// itself is still recorded.
const char* aacProfile(unsigned type) {
  switch (type) {
    case 1:
      return "Main";
    case 2:
      return "LC";
    case 3:
      return "SSR";
    case 4:
      return "LTP";
    case 5:
      return "HE-AAC";
    case 29:
      return "HE-AACv2";
    case 23:
      return "LD";
    case 39:
      return "ELD";
    default:
      return nullptr;
  }
}

// The esds box of an AAC or MPEG audio sample entry: object type, profile, bit rates.
void readEsds(Bytes esds, Json& track) {
  std::size_t at = 4;  // version and flags
  std::uint8_t tag = 0;
  std::uint64_t length = 0;
  // The outer descriptor (tag 3) starts with a two-byte identifier and a flag byte.
  if (!descriptor(esds, at, tag, length) || tag != 0x03 || !fitsWithin(at, 3, esds.size())) return;
  const std::uint8_t flags = esds[at + 2];
  at += 3;
  // Each flag announces an optional field before the next descriptor: two bytes, a string with a
  // length byte, and two bytes again. The order of these tests is the order of the fields.
  if ((flags & 0x80) != 0) at += 2;
  if ((flags & 0x40) != 0 && at < esds.size()) at += 1 + esds[at];
  if ((flags & 0x20) != 0) at += 2;
  // The decoder configuration (tag 4) has 13 fixed bytes: object type, stream type, three of
  // buffer size, then the largest and the average rate at offsets 5 and 9.
  if (!descriptor(esds, at, tag, length) || tag != 0x04 || length < 13) return;
  const std::uint8_t object = esds[at];
  track["objectType"] = hex(object);
  const std::uint32_t maxRate = be::load32(esds.data() + at + 5);
  const std::uint32_t avgRate = be::load32(esds.data() + at + 9);
  // A rate of 0 means not stated, so the key is left out and the caller can work out a rate
  // itself.
  if (avgRate != 0) track["esdsAverageBitRate"] = avgRate;
  if (maxRate != 0) track["esdsMaxBitRate"] = maxRate;
  const std::size_t end = at + static_cast<std::size_t>(length);
  at += 13;
  // Replaces the codec guessed from the sample entry, as "mp4a" may also hold MPEG audio.
  if (object == 0x40 || object == 0x66 || object == 0x67 || object == 0x68) track["codec"] = "AAC";
  if (object == 0x69 || object == 0x6B) track["codec"] = "MPEG audio";
  // Only object type 0x40 goes on to the inner configuration (tag 5), which must end within the
  // descriptor around it.
  if (object != 0x40 || !descriptor(esds.first(end), at, tag, length) || tag != 0x05 ||
      length < 2) {
    return;
  }
  // AudioSpecificConfig: object type (5 bits, or 31 and 6 more), frequency index, channels.
  unsigned type = esds[at] >> 3;
  // 31 is an escape to six more bits across two bytes: F8 E0 gives 32 + 7 = 39, which is ELD.
  if (type == 31 && length >= 3) type = 32 + (((esds[at] & 7u) << 3) | (esds[at + 1] >> 5));
  if (const char* profile = aacProfile(type)) track["profile"] = profile;
  track["audioObjectType"] = type;
}

// Rounds to microseconds: 100000 units at 44100 give 2.267574. A scale of 0 gives 0 instead of a
// division by zero.
double seconds(std::uint64_t units, std::uint32_t scale) {
  return scale == 0 ? 0.0 : std::round(static_cast<double>(units) / scale * 1e6) / 1e6;
}

// mvhd or mdhd: timescale and duration, version 0 (32-bit) or 1 (64-bit).
bool timing(Bytes b, std::uint32_t& scale, std::uint64_t& duration) {
  if (b.size() < 4) return false;
  // Version 1 widens the two dates before the timescale as well as the duration, which moves the
  // timescale from offset 12 to 20. When the box is too short the outputs keep the caller's
  // values.
  if (b[0] == 1) {
    if (b.size() < 32) return false;
    scale = be::load32(b.data() + 20);
    duration = be::load64(b.data() + 24);
  } else {
    if (b.size() < 20) return false;
    scale = be::load32(b.data() + 12);
    duration = be::load32(b.data() + 16);
  }
  // All ones is "unknown".
  if (duration == 0xFFFFFFFFu || duration == ~std::uint64_t{0}) duration = 0;
  return true;
}

// The sample durations and sizes the fragments (moof/traf/trun) of track `id` add up to; the
// defaults come from the movie's trex and each fragment's tfhd.
void fragmentTotals(Bytes file, std::uint32_t id, std::uint32_t defaultDuration,
                    std::uint32_t defaultSize, std::uint64_t& duration, std::uint64_t& bytes) {
  // Adds to the caller's `duration` and `bytes` and does not reset them, so the totals run over
  // all fragments.
  children(file, 0, file.size(), [&](const std::string& type, std::uint64_t c, std::uint64_t n) {
    if (type != "moof") return true;
    children(file, c, n, [&](const std::string& t, std::uint64_t tc, std::uint64_t tn) {
      if (t != "traf") return true;
      // Starts again from the movie's defaults for each traf, so that one fragment's tfhd does not
      // affect the next.
      std::uint32_t sampleDuration = defaultDuration;
      std::uint32_t sampleSize = defaultSize;
      bool ours = false;
      children(file, tc, tn, [&](const std::string& box, std::uint64_t bc, std::uint64_t bn) {
        const Bytes b = clip(file, bc, bn);
        if (box == "tfhd" && b.size() >= 8) {
          const std::uint32_t flags = be::load32(b.data()) & 0xFFFFFF;
          // A trun counts only behind a tfhd that names this track, so the order of the boxes in a
          // traf matters.
          ours = be::load32(b.data() + 4) == id;
          // Optional fields stand in flag order, and only those before the duration shift it:
          // flags 0x0A put the duration at 8 + 4 = 12 and any size at 16.
          std::size_t at = 8 + ((flags & 1) ? 8 : 0) + ((flags & 2) ? 4 : 0);
          if ((flags & 8) && at + 4 <= b.size()) sampleDuration = be::load32(b.data() + at);
          if (flags & 8) at += 4;
          if ((flags & 0x10) && at + 4 <= b.size()) sampleSize = be::load32(b.data() + at);
        } else if (box == "trun" && ours && b.size() >= 8) {
          const std::uint32_t flags = be::load32(b.data()) & 0xFFFFFF;
          const std::uint64_t count = be::load32(b.data() + 4);
          std::size_t at = 8 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0);
          // Bytes per sample in the table: flags 0x300, duration and size, make 8.
          const std::size_t each = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) +
                                   ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
          if (each == 0) {
            // Every sample takes the defaults: no table to walk, whatever the count claims.
            duration += count * sampleDuration;
            bytes += count * sampleSize;
            return true;
          }
          // The stated count is limited to the entries that the box really holds, which keeps a
          // huge count from causing a long loop or a read past the end.
          const std::uint64_t held =
              std::min<std::uint64_t>(count, (b.size() - std::min(at, b.size())) / each);
          for (std::uint64_t i = 0; i < held; ++i) {
            std::size_t field = at;
            if (flags & 0x100) {
              duration += be::load32(b.data() + field);
              field += 4;
            } else {
              duration += sampleDuration;
            }
            // `field` is behind the duration when there was one, as the size comes second in an
            // entry.
            bytes += (flags & 0x200) ? be::load32(b.data() + field) : sampleSize;
            at += each;
          }
        }
        return true;
      });
      return true;
    });
    return true;
  });
}

// The identifier by the library's walk (`wide` false), or by one that reads 64-bit sizes.
Mp4Identifier identify(Bytes file, const std::string& name, bool wide) {
  Mp4Identifier out;
  // A null pointer is what makes the walk keep to 32-bit sizes; otherwise the flag goes straight
  // into the result.
  bool* const seen = wide ? &out.wideBoxes : nullptr;
  const auto size = static_cast<std::int64_t>(file.size());
  // A stored identifier: the first uuid box of the outer type, and a block in a uuid box in it.
  const auto stored = walk(
      file, 0, size, {"uuid", "uuid"},
      [&](std::size_t level, std::uint64_t start, std::uint64_t content, std::uint64_t& consumed) {
        // At the outer level the 16 bytes of the extended type are compared and then consumed, so
        // the inner walk starts at the first box behind them. A uuid box of another type is passed
        // over.
        if (level == 0) {
          if (content < 16 || !fitsWithin(start, 16, file.size()) ||
              std::memcmp(file.data() + start, kOuterUuid, 16) != 0) {
            return false;
          }
          consumed = 16;
          return true;
        }
        return content >= kBlockSize && fitsWithin(start, kBlockSize, file.size()) &&
               std::memcmp(file.data() + start, kBlockHead, sizeof kBlockHead) == 0;
      },
      seen);
  if (stored) {
    // The match has made sure that 90 bytes are there, so offset 70 and the 20 bytes behind it can
    // be read.
    std::memcpy(out.id, file.data() + stored->content + 70, 20);
    out.stored = true;
    return out;
  }
  const auto stbl = walk(
      file, 0, size, {"moov", "trak", "mdia", "minf", "stbl"},
      [](std::size_t, std::uint64_t, std::uint64_t, std::uint64_t&) { return true; }, seen);
  if (!stbl) fail(name + ": cannot find stbl box");
  QelSha sha;
  // The library takes 32-bit table sizes: a wider one is hashed from where it starts.
  const auto table = static_cast<std::int64_t>(std::min<std::uint64_t>(stbl->size, 0xFFFFFFFFu));
  // The order is part of the result: the digest takes stts before stsz. Each search starts at the
  // front of stbl, so the order of the boxes in the file does not matter.
  for (const char* type : {"stts", "stsz"}) {
    const auto box = walk(
        file, stbl->content, table, {type},
        [](std::size_t, std::uint64_t, std::uint64_t, std::uint64_t&) { return true; }, seen);
    if (!box) fail(std::string("cannot find ") + type + " box");
    // Only the bytes present are hashed when the table runs past the end of the file.
    hash(sha, clip(file, box->content, box->size));
  }
  const auto mdat = walk(
      file, 0, size, {"mdat"},
      [](std::size_t, std::uint64_t, std::uint64_t, std::uint64_t&) { return true; }, seen);
  if (!mdat) fail("cannot find mdat box");
  // The window lies in the middle of the media data: a size of 100000 gives the offset (100000 -
  // 16384) / 2 = 41808. Data no larger than the window is hashed whole, from offset 0.
  const std::uint64_t window = std::min(mdat->size, kMdatWindow);
  out.mdatSize = mdat->size;
  out.hashedOffset = (mdat->size - window) / 2;
  const Bytes hashed = clip(file, mdat->content + out.hashedOffset, window);
  out.hashedBytes = hashed.size();
  hash(sha, hashed);
  unsigned char digest[20];
  sha.final(digest);
  const unsigned char kComputed[4] = {0x01, 0x0F, 0x50, 0x01};
  // A computed identifier is four fixed bytes and the first 16 of the 20 digest bytes; the last
  // four are dropped.
  std::memcpy(out.id, kComputed, 4);
  std::memcpy(out.id + 4, digest, 16);
  return out;
}

}  // namespace

Mp4Identifier mp4Identifier(Bytes file, const std::string& name) {
  // Files the library's walk handles keep its identifier; the wider walk serves the others.
  try {
    // Lives only as long as the try block, so the second attempt runs without it.
    QELExceptionImpl::SilentMode quiet;
    return identify(file, name, false);
  } catch (const QELExceptionImpl&) {
  }
  // Starts again with an empty result, and an error from here reaches the caller.
  return identify(file, name, true);
}

Json mp4AudioFacts(Bytes file) {
  Json facts = Json::object();
  const auto moov = child(file, 0, file.size(), "moov");
  if (!moov) return facts;
  // Zero stands for unknown in the scales and durations below, and values that depend on them are
  // then left out or replaced.
  std::uint32_t movieScale = 0;
  std::uint64_t movieDuration = 0;
  if (const auto mvhd = child(file, moov->first, moov->second, "mvhd")) {
    timing(clip(file, mvhd->first, mvhd->second), movieScale, movieDuration);
  }
  // A fragmented file: the fragments' own durations count when the movie states none.
  std::uint64_t fragmentDuration = 0;
  std::uint32_t trexDuration = 0, trexSize = 0;
  const auto mvex = child(file, moov->first, moov->second, "mvex");
  if (mvex) {
    if (const auto trex = child(file, mvex->first, mvex->second, "trex")) {
      const Bytes b = clip(file, trex->first, trex->second);
      // The default duration and size of a sample stand at offsets 12 and 16; a shorter box leaves
      // both at 0.
      if (b.size() >= 20) {
        trexDuration = be::load32(b.data() + 12);
        trexSize = be::load32(b.data() + 16);
      }
    }
    if (const auto mehd = child(file, mvex->first, mvex->second, "mehd")) {
      const Bytes b = clip(file, mehd->first, mehd->second);
      if (b.size() >= 8)
        fragmentDuration =
            b[0] == 1 && b.size() >= 12 ? be::load64(b.data() + 4) : be::load32(b.data() + 4);
    }
    facts["fragmented"] = true;
  }
  // The movie's own duration has precedence over the one stated for its fragments.
  if (movieDuration == 0 && fragmentDuration != 0) movieDuration = fragmentDuration;
  if (movieScale != 0 && movieDuration != 0) facts["duration"] = seconds(movieDuration, movieScale);
  Json tracks = Json::array();
  children(file, moov->first, moov->second,
           [&](const std::string& type, std::uint64_t c, std::uint64_t n) {
             if (type != "trak") return true;
             const auto mdia = child(file, c, n, "mdia");
             if (!mdia) return true;
             const auto hdlr = child(file, mdia->first, mdia->second, "hdlr");
             const Bytes handler = hdlr ? clip(file, hdlr->first, hdlr->second) : Bytes{};
             // The handler type stands at offset 8. Tracks other than sound get no entry at all.
             if (handler.size() < 12 || std::memcmp(handler.data() + 8, "soun", 4) != 0)
               return true;
             Json track = Json::object();
             std::uint32_t scale = 0;
             std::uint64_t duration = 0;
             if (const auto mdhd = child(file, mdia->first, mdia->second, "mdhd")) {
               timing(clip(file, mdhd->first, mdhd->second), scale, duration);
             }
             const auto minf = child(file, mdia->first, mdia->second, "minf");
             const auto stbl = minf ? child(file, minf->first, minf->second, "stbl") : std::nullopt;
             std::uint64_t sampleBytes = 0;
             if (stbl) {
               if (const auto stsd = child(file, stbl->first, stbl->second, "stsd")) {
                 const Bytes b = clip(file, stsd->first, stsd->second);
                 // Version and flags, entry count, then the first sample entry.
                 if (b.size() >= 8 + 8 + 28) {
                   const std::string entry(reinterpret_cast<const char*>(b.data() + 12), 4);
                   track["sampleEntry"] = entry;
                   // A first choice by the entry's type; the esds box read below may correct it.
                   if (entry == "mp4a")
                     track["codec"] = "AAC";
                   else if (entry == "alac")
                     track["codec"] = "ALAC";
                   else if (entry == "ac-3")
                     track["codec"] = "AC-3";
                   else if (entry == "ec-3")
                     track["codec"] = "E-AC-3";
                   else if (entry == "Opus")
                     track["codec"] = "Opus";
                   else if (entry == "fLaC")
                     track["codec"] = "FLAC";
                   else if (entry == ".mp3")
                     track["codec"] = "MPEG audio";
                   const std::uint8_t* e = b.data() + 16;  // behind the entry's size and type
                   const std::uint16_t version = be::load16(e + 8);
                   track["channels"] = be::load16(e + 16);
                   track["bitsPerSample"] = be::load16(e + 18);
                   // The rate is 16.16 fixed point, so the shift keeps whole hertz: 0xAC440000
                   // gives 44100.
                   track["samplingFrequency"] = be::load32(e + 24) >> 16;
                   // QuickTime's entry versions 1 and 2 put more fields before the child boxes;
                   // without this offset the search would start inside those fields.
                   const std::uint64_t extra = version == 1 ? 16 : version == 2 ? 36 : 0;
                   const std::uint64_t entrySize = be::load32(b.data() + 8);
                   const std::uint64_t boxesAt = stsd->first + 8 + 8 + 28 + extra;
                   // The entry starts behind the 8 bytes of version, flags and count. Its stated
                   // size is cut to the bytes held, so the search stays inside stsd.
                   const std::uint64_t boxesEnd =
                       stsd->first + 8 + std::min<std::uint64_t>(entrySize, b.size() - 8);
                   if (boxesEnd > boxesAt) {
                     auto esds = child(file, boxesAt, boxesEnd - boxesAt, "esds");
                     if (!esds) {
                       // QuickTime files may keep the esds box one level deeper, in a wave box.
                       if (const auto wave = child(file, boxesAt, boxesEnd - boxesAt, "wave")) {
                         esds = child(file, wave->first, wave->second, "esds");
                       }
                     }
                     if (esds) readEsds(clip(file, esds->first, esds->second), track);
                   }
                 }
               }
               if (const auto stsz = child(file, stbl->first, stbl->second, "stsz")) {
                 const Bytes b = clip(file, stsz->first, stsz->second);
                 if (b.size() >= 12) {
                   const std::uint32_t fixed = be::load32(b.data() + 4);
                   const std::uint64_t count = be::load32(b.data() + 8);
                   if (fixed != 0) {
                     // One size for all samples means that there is no table; the product is
                     // formed in 64 bits.
                     sampleBytes = fixed * count;
                   } else {
                     const std::uint64_t held = std::min<std::uint64_t>(count, (b.size() - 12) / 4);
                     for (std::uint64_t i = 0; i < held; ++i)
                       sampleBytes += be::load32(b.data() + 12 + 4 * i);
                   }
                 }
               }
             }
             // The samples of a fragmented file may lie in its moof boxes, so when mdhd gives no
             // duration the fragments are added up.
             if (mvex && duration == 0) {
               const auto tkhd = child(file, c, n, "tkhd");
               const Bytes t = tkhd ? clip(file, tkhd->first, tkhd->second) : Bytes{};
               // The track number moves from offset 12 to 20 in version 1, whose two dates are 64
               // bits wide.
               const std::size_t idAt = !t.empty() && t[0] == 1 ? 20 : 12;
               if (t.size() >= idAt + 4) {
                 fragmentTotals(file, be::load32(t.data() + idAt), trexDuration, trexSize, duration,
                                sampleBytes);
               }
             }
             if (scale != 0) track["duration"] = seconds(duration, scale);
             // The stated average, as other tools show it; a fragmented file's from its samples.
             if (track.contains("esdsAverageBitRate") && !mvex) {
               track["bitRate"] = track["esdsAverageBitRate"];
             } else if (scale != 0 && duration != 0 && sampleBytes != 0) {
               // Bits per second from total bytes and time: 160000 bytes over 441000 units at
               // 44100, or 10 seconds, give 128000. The tests above keep out a division by zero.
               track["bitRate"] = static_cast<std::uint64_t>(std::llround(
                   static_cast<double>(sampleBytes) * 8 * scale / static_cast<double>(duration)));
             }
             tracks.push_back(std::move(track));
             return true;
           });
  if (!tracks.empty()) {
    // The first audio track's facts stand at the top, where a one-line summary finds them.
    if (!facts.contains("duration") && tracks[0].contains("duration")) {
      facts["duration"] = tracks[0]["duration"];
    }
    for (const char* key : {"codec", "profile", "samplingFrequency", "channels", "bitRate"}) {
      if (tracks[0].contains(key)) facts[key] = tracks[0][key];
    }
    // Must come last, because the move empties `tracks`, which the lines above still read.
    facts["audioTracks"] = std::move(tracks);
  }
  return facts;
}

}  // namespace qel::tool
