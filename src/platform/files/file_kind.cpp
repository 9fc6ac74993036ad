// GetFileType and ReplaceFileA: what a handle's file is, and a replacement that keeps the
// replaced file's mode and owner.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/files/files.h"
#include "src/platform/files/paths.h"

namespace win32 {

DWORD GetFileType(HANDLE file) {
  const int fd = detail::fileDescriptorOf(file, nullptr);
  if (fd < 0) return FILE_TYPE_UNKNOWN;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    detail::setLastErrorFromErrno();
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(info.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL ReplaceFileA(const char* replaced, const char* replacement, const char* backup, DWORD flags,
                  void* exclude, void* reserved) {
  if (replaced == nullptr || replacement == nullptr || backup != nullptr || flags != 0 ||
      exclude != nullptr || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The replaced name itself must be a regular file: a link would be replaced, not its target.
  struct stat old;
  if (lstat(replaced, &old) != 0) {
    detail::setPathError(replaced, errno);
    return FALSE;
  }
  if (!S_ISREG(old.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const int fd = open(replacement, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    detail::setPathError(replacement, errno);
    return FALSE;
  }
  struct stat fresh;
  if (fstat(fd, &fresh) != 0 || !S_ISREG(fresh.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Owner first: a change of owner clears the set-id bits that the mode then restores. A caller
  // that may not give the file away keeps at least the group when it may.
  if (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  const bool moded = fchmod(fd, old.st_mode & 07777) == 0;
  const int modeError = errno;
  ::close(fd);
  if (!moded) {
    detail::setLastErrorFromErrno(modeError);
    return FALSE;
  }
  return MoveFileExA(replacement, replaced, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace win32
