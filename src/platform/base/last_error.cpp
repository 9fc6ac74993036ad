/*
 * Keeps one last-error code per thread and translates errno values into it. Several errno values
 * share a code, so the original cannot be recovered from the result.
 */
#include "src/platform/base/last_error.h"

#include "src/platform/base/fast_tls.h"

namespace win32 {
namespace {
QEL_FAST_TLS DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

namespace detail {

DWORD errnoToWin32(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    // ENOENT does not tell a missing file from a missing folder above it; both read as file not
    // found.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ESPIPE:
      return ERROR_SEEK;
    case EIO:
      return ERROR_GEN_FAILURE;
    // EAGAIN is what a non-blocking fcntl lock reports when another holder conflicts.
    case EAGAIN:
      return ERROR_LOCK_VIOLATION;
    case ENOSYS:
    // On Linux ENOTSUP has the same value, so a case for it would not compile.
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return ERROR_BUSY;
    case EISDIR:
      return ERROR_DIRECTORY;
    case ELOOP:
      return ERROR_CANTOPEN;
    case EFAULT:
      return ERROR_NOACCESS;
    case EOVERFLOW:
    case EFBIG:
      return ERROR_ARITHMETIC_OVERFLOW;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case EINTR:
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The default argument reads errno at the call, so call this before anything else, such as close,
// can change errno.
DWORD setLastErrorFromErrno(int error) {
  const DWORD code = errnoToWin32(error);
  SetLastError(code);
  return code;
}

}  // namespace detail
}  // namespace win32
