// A C stream whose failures throw QELExceptionImpl with the file name and the C library's text.
//
// It opens a file by name and owns the stream, or borrows a stream that the caller opened and,
// when asked, puts it back at the position where it found it. Positions are 64-bit inside; a
// position or size that does not fit the 32-bit results below fails with EOVERFLOW (code 2)
// instead of being cut. One wrapper and its stream are used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <qelutils/export.h>

// A C stream that the object opens and closes; one thread uses an object at a time.
class QEL_API QelStdIo {
 public:
  // Opens `path` with the C library's `mode`; throws code 22 when it cannot be opened.
  QelStdIo(const char* path, const char* mode);
  // Borrows `stream` (never closed here); with `restorePosition` the destructor seeks it back
  // to where it is now. Throws code 9 for a null stream, code 2 when the position is unreadable.
  QelStdIo(std::FILE* stream, bool restorePosition);
  // Copies share the stream; the last copy of an opened one closes it.
  QelStdIo(const QelStdIo& other);
  QelStdIo& operator=(const QelStdIo& other);
  // Seeks a borrowed stream back when asked to, and closes an opened one (its last copy).
  ~QelStdIo();

  // Reads up to `count` bytes; returns how many. Throws code 19 when none were read for an error.
  std::uint32_t read(void* buffer, std::uint32_t count);
  // Writes `count` bytes; returns how many. Throws code 20 when fewer were written for an error.
  std::uint32_t write(const void* buffer, std::uint32_t count);
  // Seeks by `offset` from SEEK_SET, SEEK_CUR or SEEK_END; throws code 21 on failure.
  void seek(std::int64_t offset, int origin);
  // The current position; throws code 2 on failure.
  std::int32_t tell();
  // The size of the file behind the stream as its descriptor reports it (buffered data not
  // counted); throws code 2 on failure.
  std::int32_t size();
  // Nonzero when the end-of-file indicator is set.
  int eof();
  // Back to position 0, error and end-of-file indicators cleared.
  void rewind();
  // The stream.
  operator std::FILE*() const { return stream_.get(); }

 private:
  // Throws `code` with path + ": " + the C library's text for errno, when errno is nonzero.
  void throwException(int code);

  std::string path_;
  std::shared_ptr<std::FILE> stream_;
  bool ownsStream_;
  bool restorePosition_;
  std::int64_t savedPosition_;
};
