#include "src/sync/file_lock.h"

#include <algorithm>

#include <qelutils/exception.h>
#include <qelutils/win32.h>

#include "src/foundation/throw.h"
#include "src/platform/files/files.h"

namespace qel::detail {

namespace {
constexpr std::uint32_t kRetry = 100;  // ms between attempts on a held file
}  // namespace

QelFileLock::QelFileLock(const char* path, bool write)
    : path_(path != nullptr ? path : ""),
      file_(win32::INVALID_HANDLE_VALUE),
      count_(0),
      write_(write) {}

QelFileLock::~QelFileLock() {
  if (file_ != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(file_);
}

bool QelFileLock::lock(std::uint32_t timeout) {
  QelScopedLock hold(guard_);
  if (count_ == 0) {
    const win32::DWORD access = write_ ? win32::GENERIC_WRITE : win32::GENERIC_READ;
    const win32::DWORD share = write_ ? 0 : win32::FILE_SHARE_READ;
    // The file lies where others may write: a planted link is refused, never followed.
    const win32::DWORD flags = win32::FILE_ATTRIBUTE_NORMAL | win32::detail::kOpenRegularNoFollow;
    std::uint32_t remaining = timeout;
    for (;;) {
      file_ = win32::detail::createFileUtf8(path_.c_str(), access, share, nullptr,
                                            win32::OPEN_ALWAYS, flags);
      if (file_ != win32::INVALID_HANDLE_VALUE) break;
      if (win32::GetLastError() != win32::ERROR_SHARING_VIOLATION) {
        qelThrowWin32(QelError::Open, path_);
      }
      if (remaining == 0) return false;
      // Time is counted by the sleeps: a busy machine waits longer, never shorter.
      if (timeout == win32::INFINITE) {
        win32::Sleep(kRetry);
      } else {
        const std::uint32_t pause = std::min(remaining, kRetry);
        win32::Sleep(pause);
        remaining -= pause;
      }
    }
  }
  ++count_;
  return true;
}

void QelFileLock::lock() { lock(win32::INFINITE); }

void QelFileLock::unlock() {
  // The count is read under the guard: an extra unlock racing the last real one finds 0.
  QelScopedLock hold(guard_);
  if (count_ == 0) return;
  if (count_ == 1) {
    if (!win32::CloseHandle(file_)) qelThrowWin32(QelError::Close, path_);
    file_ = win32::INVALID_HANDLE_VALUE;
  }
  --count_;
}

}  // namespace qel::detail
