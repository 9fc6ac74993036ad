/*
 * Converts between 64-bit offsets and off_t around the POSIX stream calls, passing their failures
 * through as -1 with errno.
 */
#include "src/platform/files/streams.h"

#include <cerrno>
#include <stdio.h>

#include <sys/stat.h>

namespace win32::detail {

int streamSeek(std::FILE* stream, std::int64_t offset, int origin) {
  return fseeko(stream, static_cast<off_t>(offset), origin);
}

std::int64_t streamTell(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

std::int64_t streamFileSize(std::FILE* stream) {
  const int fd = fileno(stream);
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  struct stat st {};
  // Bytes still in the stream's write buffer are not counted until flushed.
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace win32::detail
