// Whole-file replacement through a sibling and a rename, relative to the folder's descriptor.
#include "src/platform/files/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/files/files.h"

namespace win32::detail {
namespace {

BOOL failWith(int error) {
  setLastErrorFromErrno(error);
  return FALSE;
}

// Writes all bytes at `offset` on (or, for `offset` < 0, at the descriptor's position).
bool writeAll(int fd, const unsigned char* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = offset >= 0 ? pwrite(fd, bytes, size, offset) : write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

// Writes through the target's own descriptor: what remains when no sibling can be made.
BOOL rewriteInPlace(int fd, const unsigned char* bytes, SIZE_T size, BOOL flush, bool regular) {
  if (!writeAll(fd, bytes, size, regular ? 0 : -1)) return failWith(errno);
  if (regular && ftruncate(fd, static_cast<off_t>(size)) != 0) return failWith(errno);
  if (flush && fsync(fd) != 0 && errno != EINVAL) return failWith(errno);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The path the descriptor was opened under, symbolic links resolved; false when it has none.
bool pathOf(int fd, std::string& path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string buffer(4096, '\0');
  const ssize_t n = readlink(link, buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size() || buffer[0] != '/') return false;
  buffer.resize(static_cast<std::size_t>(n));
  path = std::move(buffer);
  return true;
}

// A sibling name no one is likely to use: ".<base>.<16 hex digits>", cut to fit NAME_MAX.
std::string siblingName(const std::string& base) {
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    static std::uint64_t counter = 0;
    random = (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter;
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
  return "." + base.substr(0, 200) + suffix;
}

struct Folder {
  int fd = -1;
  ~Folder() {
    if (fd >= 0) close(fd);
  }
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the target's name when this open made the file and the name still names it.
void removeCreated(int dir, const std::string& base, const struct stat& target, BOOL created) {
  struct stat now;
  if (created && fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      sameFile(now, target)) {
    unlinkat(dir, base.c_str(), 0);
  }
}

}  // namespace

BOOL replaceFileContents(HANDLE target, const void* data, SIZE_T size, BOOL flush, BOOL created) {
  DWORD access = 0;
  const int fd = fileDescriptorOf(target, &access);
  if (fd < 0) return FALSE;
  if ((access & GENERIC_WRITE) == 0 || (data == nullptr && size != 0)) {
    SetLastError((access & GENERIC_WRITE) == 0 ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  struct stat info;
  if (fstat(fd, &info) != 0) return failWith(errno);
  if (!S_ISREG(info.st_mode)) return rewriteInPlace(fd, bytes, size, flush, false);

  std::string path;
  if (!pathOf(fd, path)) return rewriteInPlace(fd, bytes, size, flush, true);
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = path.substr(slash + 1);
  Folder folder;
  folder.fd = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) folder.fd = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat named;
  if (folder.fd < 0 || fstatat(folder.fd, base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(named, info)) {
    // Renamed or removed since it was opened: the handle is all that still reaches the file.
    return rewriteInPlace(fd, bytes, size, flush, true);
  }

  // A rename keeps the same file for every reader only when the name is its one link and the
  // sibling can carry its owner and group; otherwise the bytes go in place, as they always did.
  if (info.st_nlink != 1) return rewriteInPlace(fd, bytes, size, flush, true);

  std::string name;
  int sibling = -1;
  for (int attempt = 0; attempt < 16 && sibling < 0; ++attempt) {
    name = siblingName(base);
    sibling =
        openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sibling < 0 && errno != EEXIST) break;
  }
  if (sibling < 0) {
    const int error = errno;
    // A folder the caller may not write (the broker opened the target): in place is all left.
    if (error == EACCES || error == EPERM) return rewriteInPlace(fd, bytes, size, flush, true);
    removeCreated(folder.fd, base, info, created);
    return failWith(error);
  }

  // Owner and group first: the mode bits, setuid and setgid included, are copied only onto a
  // sibling that now has the target's owner and group (a chown would clear them anyway).
  struct stat made;
  bool owned = fstat(sibling, &made) == 0;
  if (owned && (made.st_uid != info.st_uid || made.st_gid != info.st_gid)) {
    owned = fchown(sibling, info.st_uid, info.st_gid) == 0;
  }
  if (!owned) {
    close(sibling);
    unlinkat(folder.fd, name.c_str(), 0);
    return rewriteInPlace(fd, bytes, size, flush, true);
  }

  bool ok = writeAll(sibling, bytes, size, 0);
  ok = ok && fchmod(sibling, info.st_mode & 07777) == 0;
  ok = ok && (!flush || fsync(sibling) == 0);
  int error = ok ? 0 : errno;
  if (close(sibling) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && renameat(folder.fd, name.c_str(), folder.fd, base.c_str()) != 0) {
    error = errno;
    unlinkat(folder.fd, name.c_str(), 0);
    // A sticky folder (or a security module) may refuse replacing a name the caller may write.
    if (error == EPERM || error == EACCES) return rewriteInPlace(fd, bytes, size, flush, true);
    removeCreated(folder.fd, base, info, created);
    return failWith(error);
  }
  if (!ok) {
    unlinkat(folder.fd, name.c_str(), 0);
    removeCreated(folder.fd, base, info, created);
    return failWith(error);
  }
  if (flush) fsync(folder.fd);  // the rename itself reaches the device too
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win32::detail
