// Mp3Body over arbitrary bytes: both frame rules, the one-pass fallback against the two rules
// run apart, seekHeader over the raw bytes, and getMpegInfo of arbitrary header fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <qelutils/exception.h>
#include <qelutils/mpeg.h>

#include "src/containers/mpeg_body.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Runs one rule over the stripped data; -1 when it accepts nothing or the container is bad.
std::int64_t offsetUnder(const std::uint8_t* data, std::uint32_t size,
                         qel::detail::FrameRule rule) {
  try {
    const auto span = qel::detail::stripMpegContainer(data, size);
    std::uint64_t offset = 0;
    MpegHeader header;
    MpegInfo info;
    if (!qel::detail::findFirstFrame(data + span.offset, span.size, rule, offset, header, info)) {
      return -1;
    }
    check(offset < span.size);
    return static_cast<std::int64_t>(span.offset + offset);
  } catch (const QELExceptionImpl&) {
    return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode quiet;
  const auto length = static_cast<std::uint32_t>(size);

  std::int64_t strictOffset = -1;
  try {
    const Mp3Body body(data, length);
    check(body.frame == data + body.frameOffset);
    check(std::uint64_t{body.frameOffset} + body.size <= length);
    MpegHeader header;
    MpegInfo info;
    check(body.size >= 4 && Mp3Body::parseHeader(body.frame, header, info));
    strictOffset = body.frameOffset;

    Mp3Body copy = body;
    std::uint32_t found = 0;
    const std::uint32_t start = length > 0 ? data[0] : 0;
    if (copy.seekHeader(start, found)) check(found >= start && found + 4 < copy.size);
  } catch (const QELExceptionImpl& e) {
    check(e.code() == QelError::InvalidData);
  }

  std::int64_t looseOffset = -1;
  try {
    Mp3Body body;
    body.parseBody(data, length);
    check(std::uint64_t{body.frameOffset} + body.size <= length);
    looseOffset = body.frameOffset;
  } catch (const QELExceptionImpl& e) {
    check(e.code() == QelError::InvalidData);
  }

  // The constructor's single pass must answer as the strict rule, else the loose one.
  const std::int64_t strict = offsetUnder(data, length, qel::detail::FrameRule::Strict);
  check(looseOffset == offsetUnder(data, length, qel::detail::FrameRule::Loose));
  check(strictOffset == (strict >= 0 ? strict : looseOffset));

  // seekHeader over the raw bytes, as if they were the body.
  Mp3Body raw;
  raw.frame = data;
  raw.size = length;
  std::uint32_t found = 0;
  for (std::uint32_t start = 0; raw.seekHeader(start, found) && start < 64; start = found + 1) {
    check(found >= start && found + 4 < length);
  }

  // Header fields taken from the bytes: refused or computed, never out of bounds.
  if (size >= sizeof(MpegHeader)) {
    MpegHeader header;
    std::memcpy(&header, data, sizeof header);
    MpegInfo info;
    try {
      Mp3Body::getMpegInfo(header, info);
    } catch (const QELExceptionImpl& e) {
      check(e.code() == QelError::InvalidData);
    }
  }
  return 0;
}
