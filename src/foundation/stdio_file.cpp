/*
 * Wraps a C stream, either opened from a path or borrowed from the caller, and reports failures as
 * exceptions built from errno. Calls that can throw set errno to zero first, because a zero errno
 * makes the throwing helpers return silently. Copies of a QelStdIo share one stream and so one
 * position. The free functions at the end work on a bare stream and keep 64-bit positions.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <qelutils/exception.h>
#include <qelutils/stdiofile.h>

#include "src/foundation/stdio_stream.h"
#include "src/foundation/throw.h"
#include "src/platform/files/streams.h"

namespace {

// A result of 32 bits, or -1 with EOVERFLOW, as a C library with 32-bit positions gives it.
std::int32_t fit32(std::int64_t value) {
  // 2147483647 still fits; 2147483648 gives -1.
  if (value > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<std::int32_t>(value);
}

// Throws `code` as a borrowed stream's wrapper does, when errno is nonzero.
void throwBorrowed(int code) {
  const int error = errno;
  if (error != 0) qel::detail::qelThrow(code, std::string(": ") + std::strerror(error));
}

void closeStream(std::FILE* stream) {
  // A shared_ptr made from a null pointer still calls its deleter, and fclose must not receive
  // null.
  if (stream != nullptr) std::fclose(stream);
}

void keepStream(std::FILE*) {}

// The stream as the copies share it: closed with the last of them when it is owned.
std::shared_ptr<std::FILE> share(std::FILE* stream, bool owned) {
  return std::shared_ptr<std::FILE>(stream, owned ? closeStream : keepStream);
}

}  // namespace

QelStdIo::QelStdIo(const char* path, const char* mode)
    : path_(path != nullptr ? path : ""),
      ownsStream_(true),
      restorePosition_(false),
      savedPosition_(0) {
  errno = 0;
  std::FILE* opened = path != nullptr && mode != nullptr ? std::fopen(path, mode) : nullptr;
  if (opened == nullptr) {
    // With a null path or mode fopen is never called and errno stays 0; EINVAL makes sure the
    // throw happens.
    if (errno == 0) errno = EINVAL;
    throwException(QelError::Open);
  }
  stream_ = share(opened, ownsStream_);
}

QelStdIo::QelStdIo(std::FILE* stream, bool restorePosition)
    : ownsStream_(false), restorePosition_(restorePosition), savedPosition_(0) {
  stream_ = share(stream, ownsStream_);
  if (stream == nullptr) {
    errno = EINVAL;
    throwException(QelError::BadFileHeader);
  }
  if (restorePosition) {
    errno = 0;
    savedPosition_ = win32::detail::streamTell(stream);
    if (savedPosition_ == -1) {
      throwException(QelError::System);
      // Reached only when errno was 0 and nothing was thrown; it keeps the destructor from seeking
      // to -1.
      restorePosition_ = false;
    }
  }
}

QelStdIo::QelStdIo(const QelStdIo& other) = default;

// The stream held before is released without going back to its saved position, and is closed if
// owned and this was its last holder.
QelStdIo& QelStdIo::operator=(const QelStdIo& other) = default;

QelStdIo::~QelStdIo() {
  if (restorePosition_ && stream_) {
    win32::detail::streamSeek(stream_.get(), savedPosition_, SEEK_SET);
  }
}

std::uint32_t QelStdIo::read(void* buffer, std::uint32_t count) {
  errno = 0;
  const std::size_t n = std::fread(buffer, 1, count, stream_.get());
  // A short count is returned as it is, even when an error cut it off; only an error with no bytes
  // read throws.
  if (n == 0 && std::ferror(stream_.get()) != 0) throwException(QelError::Read);
  return static_cast<std::uint32_t>(n);
}

std::uint32_t QelStdIo::write(const void* buffer, std::uint32_t count) {
  errno = 0;
  const std::size_t n = std::fwrite(buffer, 1, count, stream_.get());
  if (n < count && std::ferror(stream_.get()) != 0) throwException(QelError::Write);
  return static_cast<std::uint32_t>(n);
}

void QelStdIo::seek(std::int64_t offset, int origin) {
  errno = 0;
  if (win32::detail::streamSeek(stream_.get(), offset, origin) != 0) {
    if (errno == 0) errno = EINVAL;
    throwException(QelError::Seek);
  }
}

std::int32_t QelStdIo::tell() {
  errno = 0;
  const std::int64_t position = win32::detail::streamTell(stream_.get());
  // A position above 32 bits throws with EOVERFLOW; a failure that leaves errno at 0 returns -1.
  const std::int32_t result = position == -1 ? -1 : fit32(position);
  if (result == -1) throwException(QelError::System);
  return result;
}

std::int32_t QelStdIo::size() {
  errno = 0;
  const std::int64_t bytes = win32::detail::streamFileSize(stream_.get());
  const std::int32_t result = bytes == -1 ? -1 : fit32(bytes);
  if (result == -1) throwException(QelError::System);
  return result;
}

int QelStdIo::eof() { return std::feof(stream_.get()); }

void QelStdIo::rewind() { std::rewind(stream_.get()); }

void QelStdIo::throwException(int code) {
  // Saved first, since building the message may change errno.
  const int error = errno;
  if (error == 0) return;
  qel::detail::qelThrow(code, path_ + ": " + std::strerror(error));
}

namespace qel::detail {

std::int64_t stdioTell64(std::FILE* stream) {
  errno = 0;
  const std::int64_t position = win32::detail::streamTell(stream);
  if (position < 0) throwBorrowed(QelError::System);
  return position;
}

std::int64_t stdioRemaining(std::FILE* stream) {
  const std::int64_t here = stdioTell64(stream);
  errno = 0;
  if (win32::detail::streamSeek(stream, 0, SEEK_END) != 0) throwBorrowed(QelError::Seek);
  const std::int64_t end = stdioTell64(stream);
  errno = 0;
  if (win32::detail::streamSeek(stream, here, SEEK_SET) != 0) throwBorrowed(QelError::Seek);
  // At position 100 of 250 bytes this gives 150; a position past the end gives 0.
  return end > here ? end - here : 0;
}

}  // namespace qel::detail
