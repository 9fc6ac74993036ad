#include "src/containers/mpeg_body.h"

#include <cstring>

#include "src/base/endian.h"
#include "src/codec/id3_tag_size.h"
#include "src/containers/mpeg_frame_header.h"
#include "src/foundation/byte_cursor.h"
#include "src/foundation/throw.h"

namespace qel::detail {
namespace {

bool startsWith(const std::uint8_t* p, const char* magic, std::size_t length) {
  return std::memcmp(p, magic, length) == 0;
}

// Moves `span` onto the "data" chunk of a RIFF WAVE or RMP3 file.
void enterRiffData(const std::uint8_t* data, MpegSpan& span) {
  const std::uint64_t total = span.size;
  if (!startsWith(data + 8, "WAVE", 4) && !startsWith(data + 8, "RMP3", 4)) {
    qelThrow(QelError::InvalidData, "Invalid MP3 file");
  }
  std::uint64_t pos = 12;
  while (fitsWithin(pos, 8, total)) {
    const std::uint8_t* chunk = data + pos;
    const std::uint64_t chunkSize = le::load32(chunk + 4);
    const std::uint64_t body = pos + 8;
    if (startsWith(chunk, "data", 4)) {
      const std::uint64_t held = total - body;
      span.offset = body;
      span.size = chunkSize < held ? chunkSize : held;
      if (span.size < 8) qelThrow(QelError::InvalidData, "Invalid WAVE file");
      return;
    }
    if (startsWith(chunk, "fmt ", 4)) {
      // The format tag is read only when the chunk really holds it.
      if (chunkSize < 2 || !fitsWithin(body, 2, total))
        qelThrow(QelError::InvalidData, "Invalid Wave/MP3 file");
      if (le::load16(chunk + 8) != 0x55) qelThrow(QelError::InvalidData, "Invalid Wave/MP3 file");
    }
    if (!fitsWithin(body, chunkSize, total)) qelThrow(QelError::InvalidData, "Invalid WAVE file");
    pos = body + chunkSize + (chunkSize & 1);
  }
  qelThrow(QelError::InvalidData, "Invalid WAVE file");
}

// Decodes the four bytes at `p` into a scratch pair and compares them with a candidate.
bool nextFrameAgrees(const std::uint8_t* p, FrameRule rule, const MpegHeader& header,
                     const MpegInfo& info) {
  MpegHeader nextHeader;
  MpegInfo nextInfo;
  if (!Mp3Body::parseHeader(p, nextHeader, nextInfo)) return false;
  if (rule == FrameRule::Loose) {
    return nextHeader.version == header.version && nextHeader.layer == header.layer;
  }
  return nextInfo.channels == info.channels && nextInfo.bitRate == info.bitRate &&
         nextInfo.samplingFrequency == info.samplingFrequency;
}

// The next position at or after `p` and before `end` whose byte is 0xFF, or `end`.
std::uint64_t nextSync(const std::uint8_t* data, std::uint64_t p, std::uint64_t end) {
  const void* hit = std::memchr(data + p, 0xFF, static_cast<std::size_t>(end - p));
  return hit == nullptr ? end
                        : static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data);
}

}  // namespace

MpegSpan stripMpegContainer(const std::uint8_t* data, std::uint64_t size) {
  MpegSpan span{0, size};
  if (size >= 12 && startsWith(data, "RIFF", 4)) enterRiffData(data, span);

  const std::uint8_t* cur = data + span.offset;
  // Only an "ID3" tag is skipped here; the shared size function also takes the "ea3" form.
  if (span.size > 10 && startsWith(cur, "ID3", 3)) {
    const std::uint64_t tag = id3TagSize(cur);
    if (tag > span.size) qelThrow(QelError::InvalidData, "Invalid ID3v2 tag");
    span.offset += tag;
    span.size -= tag;
    cur = data + span.offset;
  }
  if (span.size > 128 && startsWith(cur + span.size - 128, "TAG", 3)) span.size -= 128;
  return span;
}

bool findFirstFrame(const std::uint8_t* data, std::uint64_t size, FrameRule rule,
                    std::uint64_t& offset, MpegHeader& header, MpegInfo& info) {
  if (size == 4) {
    if (!Mp3Body::parseHeader(data, header, info)) return false;
    offset = 0;
    return true;
  }
  if (size < 4) return false;

  // For StrictThenLoose: the loose rule's own verdict, taken at the first position where it
  // would have stopped, so the fallback needs no second pass.
  const bool both = rule == FrameRule::StrictThenLoose;
  const FrameRule first = both ? FrameRule::Strict : rule;
  bool looseFound = false;
  std::uint64_t looseOffset = 0;

  const std::uint64_t end = size - 4;  // positions with more than 4 bytes left
  for (std::uint64_t p = nextSync(data, 0, end); p < end; p = nextSync(data, p + 1, end)) {
    if (!maybeFrameHeader(data + p) || !Mp3Body::parseHeader(data + p, header, info)) continue;
    if (!fitsWithin(p, std::uint64_t(info.frameSize) + 4, size)) break;
    const std::uint8_t* next = data + p + static_cast<std::uint32_t>(info.frameSize);
    if (nextFrameAgrees(next, first, header, info)) {
      offset = p;
      return true;
    }
    if (both && !looseFound && nextFrameAgrees(next, FrameRule::Loose, header, info)) {
      looseFound = true;
      looseOffset = p;
    }
  }
  if (!looseFound) return false;
  offset = looseOffset;
  return Mp3Body::parseHeader(data + offset, header, info);
}

}  // namespace qel::detail

using qel::detail::fitsWithin;
using qel::detail::FrameRule;
using qel::detail::maybeFrameHeader;
using qel::detail::nextSync;

Mp3Body::Mp3Body() : frame(nullptr), frameOffset(0), size(0) {}

namespace {

// Strips the container and points `body` at the first frame under `rule`; throws code 14.
void locate(Mp3Body& body, const void* data, std::uint32_t size, FrameRule rule) {
  // No buffer holds no frame, as an empty one does.
  if (data == nullptr) qel::detail::qelThrow(QelError::InvalidData, "Invalid MP3 file");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const qel::detail::MpegSpan span = qel::detail::stripMpegContainer(bytes, size);
  std::uint64_t offset = 0;
  if (!qel::detail::findFirstFrame(bytes + span.offset, span.size, rule, offset, body.header,
                                   body.info)) {
    qel::detail::qelThrow(QelError::InvalidData, "Invalid MP3 file");
  }
  body.frame = bytes + span.offset + offset;
  body.frameOffset = static_cast<std::uint32_t>(span.offset + offset);
  body.size = static_cast<std::uint32_t>(span.size - offset);
}

}  // namespace

Mp3Body::Mp3Body(const void* data, std::uint32_t size) : Mp3Body() {
  locate(*this, data, size, FrameRule::StrictThenLoose);
}

void Mp3Body::parseBody(const void* data, std::uint32_t size) {
  locate(*this, data, size, FrameRule::Loose);
}

bool Mp3Body::seekHeader(std::uint32_t start, std::uint32_t& found) {
  if (frame == nullptr || size < 4 || start >= size - 4) return false;
  const std::uint64_t total = size;
  const std::uint64_t end = total - 4;
  for (std::uint64_t p = nextSync(frame, start, end); p < end; p = nextSync(frame, p + 1, end)) {
    if (!maybeFrameHeader(frame + p) || !parseHeader(frame + p, header, info)) {
      continue;
    }
    const std::uint64_t q = p + static_cast<std::uint32_t>(info.frameSize);
    MpegHeader scratchHeader;
    MpegInfo scratchInfo;
    if (q == total ||
        (fitsWithin(q, 4, total) && parseHeader(frame + q, scratchHeader, scratchInfo))) {
      found = static_cast<std::uint32_t>(p);
      return true;
    }
  }
  return false;
}
