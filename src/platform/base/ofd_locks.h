// Open-file-description byte locks, the layer's one way to see and take them: they belong to
// one open file description and go with it, however its process ends.
#pragma once

#include <fcntl.h>

namespace win32::detail {

// Takes (F_RDLCK, F_WRLCK) or drops (F_UNLCK) a lock on [start, start + length) with
// F_OFD_SETLK or F_OFD_SETLKW; false with errno set on failure.
inline bool ofdLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, command, &lock) == 0;
}

inline constexpr off_t kNoLockHeld = -1;
inline constexpr off_t kLockQueryFailed = -2;

// Where another open file description holds a lock in [start, start + length): the start of
// that lock, kNoLockHeld when none does, kLockQueryFailed when the kernel could not say.
inline off_t ofdLockHeldAt(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return kLockQueryFailed;
  return probe.l_type == F_UNLCK ? kNoLockHeld : probe.l_start;
}

}  // namespace win32::detail
