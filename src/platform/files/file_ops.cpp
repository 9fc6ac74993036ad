// Calls on paths: attributes, copy, move, delete, folders.
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/files/files.h"
#include "src/platform/files/paths.h"
#include "src/platform/files/share_modes.h"

namespace win32 {
namespace {

using detail::setPathError;

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// A read-only file in Win32 terms: nobody may write it.
bool readOnly(const struct stat& info) {
  return !S_ISDIR(info.st_mode) && (info.st_mode & 0222) == 0;
}

DWORD attributesOf(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info;
  if (*path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (stat(path, &info) != 0) {
    setPathError(path, errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (readOnly(info)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Copies the rest of `from` to `to`, in the kernel where it can.
bool copyContent(int from, int to) {
  bool kernelCopy = true;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n;
    if (kernelCopy) {
      n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernelCopy = false;
        continue;
      }
    } else {
      n = read(from, buffer, sizeof buffer);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        done += w;
      }
    }
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

BOOL copyFile(const char* from, const char* to, BOOL failIfExists) {
  if (from == nullptr || to == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // The source is read while others may read it; the target is held alone while written.
  HANDLE source = detail::createFileUtf8(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE target = detail::createFileUtf8(to, GENERIC_WRITE, 0, nullptr,
                                         failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0);
  if (target == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    CloseHandle(source);
    return fail(code);
  }
  const bool replaced = GetLastError() == ERROR_ALREADY_EXISTS;
  const int in = detail::fileDescriptorOf(source, nullptr);
  const int out = detail::fileDescriptorOf(target, nullptr);
  struct stat info;
  bool copied = fstat(in, &info) == 0 && copyContent(in, out);
  const DWORD code = copied ? ERROR_SUCCESS : detail::errnoToWin32(errno);
  if (copied) fchmod(out, info.st_mode & 0777);  // the read-only attribute travels along
  CloseHandle(target);
  CloseHandle(source);
  if (!copied) {
    if (!replaced) unlink(to);  // no half copy left behind
    return fail(code);
  }
  return TRUE;
}

// Runs `change` on a path unless an opener holds that file without FILE_SHARE_DELETE.
DWORD guardDelete(const struct stat& info, const std::function<DWORD()>& change) {
  if (!S_ISREG(info.st_mode)) return change();
  return detail::whileNotDenyingDelete(info, change);
}

// What a guarded change gives back when its path no longer names the file it was guarded as
// (another was moved into its place meanwhile): the caller looks again. No Win32 code.
constexpr DWORD kLookAgain = 0xFFFFFFFF;
// How often a call on paths looks again before it gives up.
constexpr int kLookAgainRounds = 16;

// True when `path` still names the file that `info` describes, or nothing for null `info`.
// Asked with the file's gate held, so that no deletion or rename through the layer can slip
// in between this look and the change.
bool stillNames(const char* path, const struct stat* info) {
  struct stat now;
  if (lstat(path, &now) != 0) return info == nullptr;
  return info != nullptr && now.st_dev == info->st_dev && now.st_ino == info->st_ino;
}

// Renames; 0 or -1 with errno, as rename(2) does, also where RENAME_NOREPLACE is missing.
int renameFile(const char* from, const char* to, bool replace) {
  if (replace) return rename(from, to);
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat existing;
  if (lstat(to, &existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

void syncFolderOf(const char* path) {
  std::string folder(path);
  const auto slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

BOOL moveFile(const char* from, const char* to, DWORD flags) {
  constexpr DWORD kKnown =
      MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (from == nullptr || to == nullptr || (flags & ~kKnown) != 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat source;
  DWORD code = kLookAgain;
  for (int round = 0; code == kLookAgain; ++round) {
    if (round == kLookAgainRounds) return fail(ERROR_SHARING_VIOLATION);
    if (lstat(from, &source) != 0) return (setPathError(from, errno), FALSE);
    struct stat target;
    const bool targetExists = lstat(to, &target) == 0;
    const bool sameFile =
        targetExists && target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    if (targetExists && !sameFile) {
      if (!replace) return fail(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(target.st_mode) || readOnly(target)) return fail(ERROR_ACCESS_DENIED);
    }

    const auto rename = [&]() -> DWORD {
      if (!stillNames(from, &source) || !stillNames(to, targetExists ? &target : nullptr)) {
        return kLookAgain;
      }
      // Where nothing was in the way, a file made there meanwhile is not replaced unguarded.
      const bool mayReplace = replace && targetExists;
      if (renameFile(from, to, mayReplace) == 0) return ERROR_SUCCESS;
      const int error = errno;
      if (error == EEXIST && replace && !mayReplace) return kLookAgain;
      if (error == EXDEV) return ERROR_NOT_SAME_DEVICE;
      if (error == EISDIR || error == ENOTEMPTY) return ERROR_ACCESS_DENIED;
      if (error == EEXIST) return replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS;
      return setPathError(error == ENOENT ? to : from, error);
    };
    // Both the moved file and a replaced one must allow deletion; take their gates in a fixed
    // order so that two opposite moves cannot wait on each other.
    if (!targetExists || sameFile) {
      code = guardDelete(source, rename);
    } else {
      const bool sourceFirst = source.st_dev != target.st_dev ? source.st_dev < target.st_dev
                                                              : source.st_ino < target.st_ino;
      const struct stat& first = sourceFirst ? source : target;
      const struct stat& second = sourceFirst ? target : source;
      code = guardDelete(first, [&] { return guardDelete(second, rename); });
    }
  }
  if (code == ERROR_NOT_SAME_DEVICE && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(source.st_mode)) {
    // Across devices: copy, then remove the source (once the gates above are free again). A
    // source that cannot be removed stays as well, and the move still succeeds: the copy may
    // have replaced a file, so taking it back would lose that file's content too.
    if (!copyFile(from, to, replace ? FALSE : TRUE)) return FALSE;
    guardDelete(source, [&]() -> DWORD {
      if (!stillNames(from, &source)) return kLookAgain;  // not the file copied: it stays
      return unlink(from) == 0 ? ERROR_SUCCESS : detail::errnoToWin32(errno);
    });
    code = ERROR_SUCCESS;
  }
  if (code != ERROR_SUCCESS) return fail(code);
  if (flags & MOVEFILE_WRITE_THROUGH) syncFolderOf(to);
  return TRUE;
}

BOOL deleteFile(const char* path) {
  if (path == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (*path == '\0') return fail(ERROR_PATH_NOT_FOUND);
  DWORD code = kLookAgain;
  for (int round = 0; code == kLookAgain; ++round) {
    if (round == kLookAgainRounds) return fail(ERROR_SHARING_VIOLATION);
    struct stat info;
    if (lstat(path, &info) != 0) return (setPathError(path, errno), FALSE);
    if (S_ISDIR(info.st_mode) || readOnly(info)) return fail(ERROR_ACCESS_DENIED);
    code = guardDelete(info, [&]() -> DWORD {
      if (!stillNames(path, &info)) return kLookAgain;
      if (unlink(path) == 0) return ERROR_SUCCESS;
      return errno == EISDIR ? ERROR_ACCESS_DENIED : setPathError(path, errno);
    });
  }
  if (code != ERROR_SUCCESS) return fail(code);
  return TRUE;
}

BOOL createDirectory(const char* path, SECURITY_ATTRIBUTES* security) {
  if (path == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (*path == '\0') return fail(ERROR_PATH_NOT_FOUND);
  if (mkdir(path, 0777) != 0) {
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
    detail::setLastErrorFromErrno();
    return FALSE;
  }
  if (security != nullptr && security->lpSecurityDescriptor != nullptr) {
    // "Every user may use it": the umask must not narrow the mode.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      fchmod(fd, 0777);
      close(fd);
    }
  }
  return TRUE;
}

BOOL removeDirectory(const char* path) {
  if (path == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (*path == '\0') return fail(ERROR_PATH_NOT_FOUND);
  if (rmdir(path) == 0) return TRUE;
  const int error = errno;
  struct stat info;
  if (error == ENOTEMPTY || error == EEXIST) return fail(ERROR_DIR_NOT_EMPTY);
  if (error == ENOTDIR && lstat(path, &info) == 0 && !S_ISDIR(info.st_mode)) {
    return fail(ERROR_DIRECTORY);
  }
  setPathError(path, error);
  return FALSE;
}

// Runs a UTF-8 call on a wide path (or two).
template <class Call>
auto withUtf8(const WCHAR* path, Call call, decltype(call(nullptr)) failed) {
  std::string utf8;
  if (!detail::widePathToUtf8(path, utf8)) return failed;
  return call(utf8.c_str());
}

template <class Call>
BOOL withUtf8Pair(const WCHAR* from, const WCHAR* to, Call call) {
  std::string a;
  std::string b;
  if (!detail::widePathToUtf8(from, a) || !detail::widePathToUtf8(to, b)) return FALSE;
  return call(a.c_str(), b.c_str());
}

}  // namespace

DWORD GetFileAttributesA(const char* path) { return attributesOf(path); }
DWORD GetFileAttributesW(const WCHAR* path) {
  return withUtf8(path, attributesOf, INVALID_FILE_ATTRIBUTES);
}

BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists) {
  return copyFile(from, to, failIfExists);
}
BOOL CopyFileW(const WCHAR* from, const WCHAR* to, BOOL failIfExists) {
  return withUtf8Pair(from, to,
                      [&](const char* a, const char* b) { return copyFile(a, b, failIfExists); });
}

// A plain move also copies across devices, as a move of a file may.
BOOL MoveFileA(const char* from, const char* to) {
  return moveFile(from, to, MOVEFILE_COPY_ALLOWED);
}
BOOL MoveFileW(const WCHAR* from, const WCHAR* to) {
  return withUtf8Pair(
      from, to, [](const char* a, const char* b) { return moveFile(a, b, MOVEFILE_COPY_ALLOWED); });
}
BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  return moveFile(from, to, flags);
}
BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags) {
  return withUtf8Pair(from, to,
                      [&](const char* a, const char* b) { return moveFile(a, b, flags); });
}

BOOL DeleteFileA(const char* path) { return deleteFile(path); }
BOOL DeleteFileW(const WCHAR* path) { return withUtf8(path, deleteFile, FALSE); }

BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security) {
  return createDirectory(path, security);
}
BOOL CreateDirectoryW(const WCHAR* path, SECURITY_ATTRIBUTES* security) {
  return withUtf8(
      path, [&](const char* p) { return createDirectory(p, security); }, FALSE);
}

BOOL RemoveDirectoryA(const char* path) { return removeDirectory(path); }
BOOL RemoveDirectoryW(const WCHAR* path) { return withUtf8(path, removeDirectory, FALSE); }

}  // namespace win32
