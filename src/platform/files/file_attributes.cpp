// SetFileAttributesA/W: the read-only attribute as the file's write bits.
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/base/last_error.h"
#include "src/platform/files/paths.h"

namespace win32 {
namespace {

constexpr DWORD kValidAttributes = 0x0001FFB7;  // the settable FILE_ATTRIBUTE_ bits

BOOL setAttributes(const char* path, DWORD attributes) {
  if (path == nullptr || (attributes & ~kValidAttributes) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (*path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The file is pinned first, so the check and the change concern one and the same inode; a
  // symbolic link in the last place is not followed (its target may lie anywhere).
  const int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    detail::setPathError(path, errno);
    return FALSE;
  }
  struct stat info;
  BOOL ok = fstat(fd, &info) == 0 ? TRUE : FALSE;
  if (ok && S_ISLNK(info.st_mode)) {
    errno = ELOOP;
    ok = FALSE;
  }
  // A folder's read-only attribute does not stop writes into it on Windows: nothing to change.
  if (ok && !S_ISDIR(info.st_mode)) {
    mode_t mode = info.st_mode & 07777;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      mode &= ~mode_t{0222};
    } else if ((mode & 0222) == 0) {
      mode |= (mode & 0444) >> 1;  // writable again by whoever may read it
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (mode != (info.st_mode & 07777) && chmod(self, mode) != 0) ok = FALSE;
  }
  if (!ok) detail::setLastErrorFromErrno();
  ::close(fd);
  return ok;
}

}  // namespace

BOOL SetFileAttributesA(const char* path, DWORD attributes) {
  return setAttributes(path, attributes);
}

BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  std::string utf8;
  if (!detail::widePathToUtf8(path, utf8)) return FALSE;
  return setAttributes(utf8.c_str(), attributes);
}

}  // namespace win32
