// MP4 (ISO base media) boxes read through C streams: a walk along a path of box matchers, and
// the 20-byte content identifier of a file (stored in a private uuid box, or computed with
// SHA-1 from the sample tables and the middle of the media data).
//
// Box sizes below 8 (0: to the end of the file, 1: a 64-bit size) are not supported and end a
// search as not found. Nothing here keeps state; a stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include <qelutils/export.h>

// Selects a box of one type; `match` is called at the box's first content byte.
class QEL_API Mp4BoxMatcher {
 public:
  // `type` points to the 4-byte box type and must outlive the matcher.
  explicit Mp4BoxMatcher(const char* type) : type(type) {}
  // True selects the box; false leaves the stream where it found it.
  virtual bool match(std::FILE* stream, std::uint32_t contentSize) = 0;

  const char* type;  // the 4-byte box type

 protected:
  // Matchers are passed by pointer, never deleted through one.
  ~Mp4BoxMatcher() = default;
};

// Any box of the type.
class QEL_API Mp4AnyBox : public Mp4BoxMatcher {
 public:
  // Selects boxes of `type`.
  explicit Mp4AnyBox(const char* type) : Mp4BoxMatcher(type) {}
  // Always true.
  bool match(std::FILE* stream, std::uint32_t contentSize) override;
};

// A box whose content starts with a given 16-byte UUID; selected, the stream stays after it.
class QEL_API Mp4UuidBox : public Mp4BoxMatcher {
 public:
  // Selects boxes of `type` whose content starts with the 16 bytes at `uuid`.
  Mp4UuidBox(const char* type, const unsigned char* uuid) : Mp4BoxMatcher(type), uuid(uuid) {}
  // True when the first 16 content bytes are the UUID.
  bool match(std::FILE* stream, std::uint32_t contentSize) override;

  const unsigned char* uuid;  // the 16-byte UUID
};

// The content-identifier block; selected, its bytes 66-89 (4 zero bytes and the 20-byte
// identifier) are copied to `out`. The stream is back at the content start in every case.
class QEL_API Mp4ContentIdBox : public Mp4BoxMatcher {
 public:
  // Selects the block in boxes of `type` and copies its identifier bytes to `out`.
  Mp4ContentIdBox(const char* type, unsigned char* out) : Mp4BoxMatcher(type), out(out) {}
  // True when the first 90 content bytes form the block.
  bool match(std::FILE* stream, std::uint32_t contentSize) override;

  unsigned char* out;  // 24 bytes
};

// From the stream's position, within `limit` bytes (negative: the rest of the stream), enters
// the first box that each matcher (a null-terminated list, at least one) selects in turn.
// Returns the last box's content size with the stream where its matcher left it, or
// 0xFFFFFFFF when the path is not found. Throws only the stream errors of QelStdIo (19, 21).
QEL_API std::uint32_t mp4SeekBox(std::FILE* stream, std::int64_t limit, Mp4BoxMatcher* matcher,
                                 ...);

// Writes the 20-byte content identifier of the MP4 file `path` to `cid`: the stored one, else
// 01 0F 50 01 and 16 bytes of SHA-1 over stts, stsz and up to 16384 bytes from the middle of
// mdat. Throws code 22 when the file cannot be opened, code 14 when a box it needs is missing.
QEL_API void mp4GetContentId(const char16_t* path, unsigned char* const cid);
