#include "src/containers/mp4_box.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <qelutils/mp4.h>
#include <qelutils/stdiofile.h>

#include "src/base/endian.h"
#include "src/foundation/stdio_stream.h"

namespace {

constexpr std::uint32_t kNotFound = 0xFFFFFFFF;

}  // namespace

bool Mp4AnyBox::match(std::FILE* /*stream*/, std::uint32_t /*contentSize*/) { return true; }

bool Mp4UuidBox::match(std::FILE* stream, std::uint32_t contentSize) {
  if (contentSize < 16) return false;
  QelStdIo io(stream, false);
  unsigned char read[16];
  const std::uint32_t got = io.read(read, 16);
  if (got == 16 && std::memcmp(read, uuid, 16) == 0) return true;
  // Steps back by what was really read, so a short read also returns to the start of the content.
  io.seek(-static_cast<std::int64_t>(got), SEEK_CUR);
  return false;
}

bool Mp4ContentIdBox::match(std::FILE* stream, std::uint32_t contentSize) {
  if (contentSize < qel::detail::kMp4ContentIdBlockSize) return false;
  unsigned char block[qel::detail::kMp4ContentIdBlockSize];
  std::uint32_t got = 0;
  {
    QelStdIo io(stream, true);
    got = io.read(block, sizeof block);
  }
  if (got != sizeof block || !qel::detail::isMp4ContentIdBlock(block)) return false;
  // `out` must have room for 24 bytes: the four zeros checked by isMp4ContentIdBlock, then the
  // 20-byte identifier.
  std::memcpy(out, block + 66, 24);
  return true;
}

namespace qel::detail {

bool isMp4ContentIdBlock(const unsigned char* block) {
  static const unsigned char kHead[66] = {
      // The block's UUID.
      0xA0, 0x5B, 0x10, 0xE2, 0x4E, 0xA6, 0x47, 0x19, 0x9D, 0x69, 0x08, 0x61, 0xE6, 0x10, 0xFF,
      0x2D,
      // "GEOB", flags, UTF-16 text with a byte-order mark.
      'G', 'E', 'O', 'B', 0x00, 0x00, 0x01,
      // The MIME type and its terminator.
      'a', 'p', 'p', 'l', 'i', 'c', 'a', 't', 'i', 'o', 'n', '/', 'x', '-', 'c', 'p', '-', 'm', 'm',
      '-', 'm', 'e', 't', 'a', 0x00,
      // An empty file name.
      0x00, 0x00,
      // The description, UTF-16 big-endian with its mark and terminator.
      0xFE, 0xFF, 0x00, 0x45, 0x00, 0x5F, 0x00, 0x54, 0x00, 0x43, 0x00, 0x49, 0x00, 0x44, 0x00,
      0x00};
  static const unsigned char kZeros[4] = {0, 0, 0, 0};
  return std::memcmp(block, kHead, sizeof kHead) == 0 && std::memcmp(block + 66, kZeros, 4) == 0;
}

std::uint32_t mp4SeekPath(std::FILE* stream, std::int64_t limit, Mp4BoxMatcher* const* matchers,
                          std::size_t count) {
  if (count == 0 || limit == 0) return kNotFound;
  QelStdIo io(stream, false);
  // A negative limit means the rest of the stream.
  if (limit < 0) limit = stdioRemaining(stream);
  std::size_t current = 0;
  while (limit > 0) {
    unsigned char header[8];
    if (io.read(header, 8) < 8) return kNotFound;
    const std::uint32_t size = be::load32(header);
    // A smaller size could not cover its own header. MP4's special sizes 0 (to the end) and 1
    // (64-bit size follows) also end the walk here.
    if (size < 8) return kNotFound;
    const std::uint32_t content = size - 8;
    Mp4BoxMatcher* matcher = matchers[current];
    if (std::memcmp(header + 4, matcher->type, 4) == 0) {
      const std::int64_t start = stdioTell64(stream);
      if (matcher->match(stream, content)) {
        // This is the full declared content size, even if the matcher has already read part of it.
        if (current + 1 == count) return content;
        // The inner walk stays inside this box and its parent, after whatever its matcher read.
        const std::int64_t room = std::min<std::int64_t>(content, limit - 8);
        // If a UUID matcher read 16 bytes of a 100-byte content that fits its parent, 84 bytes
        // remain for the children.
        limit = start + room - stdioTell64(stream);
        // The walk never returns to the parent level, so the first accepted box decides: if it
        // lacks the next level, later siblings are not tried.
        ++current;
        continue;
      }
    }
    io.seek(content, SEEK_CUR);
    limit -= size;
  }
  return kNotFound;
}

}  // namespace qel::detail

// The list must end with a null Mp4BoxMatcher pointer, since that alone stops the loop. A null
// first matcher gives an empty path and so kNotFound.
std::uint32_t mp4SeekBox(std::FILE* stream, std::int64_t limit, Mp4BoxMatcher* matcher, ...) {
  std::vector<Mp4BoxMatcher*> matchers;
  va_list rest;
  va_start(rest, matcher);
  for (Mp4BoxMatcher* m = matcher; m != nullptr; m = va_arg(rest, Mp4BoxMatcher*)) {
    matchers.push_back(m);
  }
  va_end(rest);
  return qel::detail::mp4SeekPath(stream, limit, matchers.data(), matchers.size());
}
