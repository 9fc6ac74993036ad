#include <cstring>
#include <string>

#include <qelutils/digest.h>
#include <qelutils/exception.h>
#include <qelutils/mp4.h>
#include <qelutils/stdiofile.h>

#include "src/containers/mp4_box.h"
#include "src/foundation/text_convert.h"
#include "src/foundation/throw.h"

namespace {

// The extended type of the box that holds the content-identifier block.
const unsigned char kOuterUuid[16] = {0xBA, 0x91, 0x54, 0x7A, 0xD2, 0x33, 0x47, 0x74,
                                      0xAC, 0x94, 0x9B, 0x6C, 0x0F, 0x04, 0x59, 0x5C};
// How much of mdat is hashed, from its middle.
constexpr std::uint32_t kMdatWindow = 16384;

// Hashes up to `length` bytes from the stream's position in fixed chunks, so that a declared
// size is never allocated; a short read ends it.
void hashFromStream(QelStdIo& io, QelSha& sha, std::uint32_t length) {
  unsigned char chunk[16384];
  while (length > 0) {
    const std::uint32_t want = length < sizeof chunk ? length : sizeof chunk;
    const std::uint32_t got = io.read(chunk, want);
    sha.update(chunk, got);
    if (got < want) return;
    length -= got;
  }
}

// Hashes the content of the first box of `type` within `limit` bytes, and comes back.
void hashBox(std::FILE* stream, QelSha& sha, const char* type, std::int64_t limit) {
  QelStdIo io(stream, true);
  Mp4AnyBox box(type);
  Mp4BoxMatcher* path[] = {&box};
  const std::uint32_t size = qel::detail::mp4SeekPath(stream, limit, path, 1);
  if (size == 0xFFFFFFFF) qel::detail::qelThrowf(QelError::InvalidData, "cannot find %s box", type);
  hashFromStream(io, sha, size);
}

}  // namespace

namespace qel::detail {

bool mp4ContentIdOf(std::FILE* stream, const std::string& path, unsigned char cid[20]) {
  QelStdIo io(stream, false);
  unsigned char block[24];
  Mp4UuidBox outer("uuid", kOuterUuid);
  Mp4ContentIdBox inner("uuid", block);
  Mp4BoxMatcher* stored[] = {&outer, &inner};
  if (mp4SeekPath(stream, -1, stored, 2) != 0xFFFFFFFF) {
    std::memcpy(cid, block + 4, 20);
    return true;
  }

  io.rewind();
  Mp4AnyBox moov("moov"), trak("trak"), mdia("mdia"), minf("minf"), stbl("stbl");
  Mp4BoxMatcher* tables[] = {&moov, &trak, &mdia, &minf, &stbl};
  const std::uint32_t tableSize = mp4SeekPath(stream, -1, tables, 5);
  if (tableSize == 0xFFFFFFFF) {
    qelThrowf(QelError::InvalidData, "%s: cannot find stbl box", path.c_str());
  }
  QelSha sha;
  hashBox(stream, sha, "stts", tableSize);
  hashBox(stream, sha, "stsz", tableSize);

  io.rewind();
  Mp4AnyBox mdat("mdat");
  Mp4BoxMatcher* media[] = {&mdat};
  const std::uint32_t mediaSize = mp4SeekPath(stream, -1, media, 1);
  if (mediaSize == 0xFFFFFFFF) qel::detail::qelThrow(QelError::InvalidData, "cannot find mdat box");
  const std::uint32_t window = mediaSize < kMdatWindow ? mediaSize : kMdatWindow;
  io.seek((mediaSize - window) / 2, SEEK_CUR);
  hashFromStream(io, sha, window);

  unsigned char digest[20];
  sha.final(digest);
  const unsigned char kComputed[4] = {0x01, 0x0F, 0x50, 0x01};
  std::memcpy(cid, kComputed, 4);
  std::memcpy(cid + 4, digest, 16);
  return false;
}

}  // namespace qel::detail

void mp4GetContentId(const char16_t* path, unsigned char* const cid) {
  const std::string narrow = path != nullptr ? qel::detail::wideToAnsi(path) : std::string();
  QelStdIo file(narrow.c_str(), "rb");
  qel::detail::mp4ContentIdOf(file, narrow, cid);
}
