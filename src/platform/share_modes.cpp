#include "src/platform/share_modes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/last_error.h"
#include "src/platform/settings.h"

namespace win32::detail {
namespace {

// Byte offsets in a companion file. Holders keep read locks on the bytes that describe them;
// the gate is write-locked by whoever is checking or changing the holders.
constexpr off_t kGate = 0;
constexpr off_t kAccessRead = 1;
constexpr off_t kAccessWrite = 2;
constexpr off_t kDenyRead = 3;
constexpr off_t kDenyWrite = 4;
constexpr off_t kDenyDelete = 5;
constexpr off_t kFirstHolderByte = kAccessRead;
constexpr off_t kLastHolderByte = kDenyDelete;

// How long an opener waits for another opener's check to finish before giving up.
constexpr auto kGateWait = std::chrono::seconds(5);
// How often an opener retries when the companion file changes under it.
constexpr int kAttempts = 64;

int lockFolderOpen() {
  const int objects = objectDirFd();
  if (objects < 0) return -1;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(objects, "locks", flags);
  if (fd < 0 && errno == ENOENT) {
    // Shared by every user and sticky, so nobody removes another's companion files.
    if (mkdirat(objects, "locks", 01777) == 0) {
      fd = openat(objects, "locks", flags);
      if (fd >= 0) fchmod(fd, 01777);  // the umask must not narrow it
    } else if (errno == EEXIST) {
      fd = openat(objects, "locks", flags);
    }
  }
  if (fd < 0) setLastErrorFromErrno();
  return fd;
}

// The lock folder's descriptor, opened once; everything in it is opened relative to it.
int lockFolder() {
  static const int fd = lockFolderOpen();
  if (fd < 0) SetLastError(ERROR_PATH_NOT_FOUND);
  return fd;
}

}  // namespace

CompanionName companionName(dev_t device, ino_t inode) {
  CompanionName name;
  std::snprintf(name.text, sizeof name.text, "share-%llx-%llx",
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
  return name;
}

namespace {

bool lockRange(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, command, &lock) == 0;
}

// True when another open file description holds a lock anywhere in [start, start + length).
bool heldByOthers(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: assume held
  return probe.l_type != F_UNLCK;
}

void pause(int round) {
  // Short at first (another opener's check takes microseconds), then a few milliseconds.
  const long nanoseconds = round < 10 ? 20'000L : (round < 40 ? 200'000L : 2'000'000L);
  const timespec delay{0, nanoseconds};
  nanosleep(&delay, nullptr);
}

// Takes the gate; false (with errno EAGAIN) when others kept it past the bound.
bool takeGate(int fd) {
  if (lockRange(fd, F_OFD_SETLK, F_WRLCK, kGate, 1)) return true;
  const auto deadline = std::chrono::steady_clock::now() + kGateWait;
  for (int round = 0;; ++round) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EAGAIN;
      return false;
    }
    pause(round);
    if (lockRange(fd, F_OFD_SETLK, F_WRLCK, kGate, 1)) return true;
  }
}

void dropGate(int fd) { lockRange(fd, F_OFD_SETLK, F_UNLCK, kGate, 1); }

// True when `name` in the lock folder still names the regular file open as `fd`.
bool stillLinked(int folder, const char* name, const struct stat& opened) {
  struct stat now;
  if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(now.st_mode) && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

enum class Open { Ok, Missing, Failed };

// Removes something other than a regular file from the companion's place (a planted link or
// pipe); possible for its owner, the folder's owner and root. True when it went.
bool removeForeign(int folder, const char* name) {
  struct stat info;
  return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode) &&
         !S_ISDIR(info.st_mode) && unlinkat(folder, name, 0) == 0;
}

// Opens the companion file, creating it unless `create` is false. Never follows a link and
// accepts only a regular file: every user can write the folder.
Open openCompanion(int folder, const char* name, bool create, int& fd, struct stat& info) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Opening without O_CREAT first also works where protected_regular refuses O_CREAT on
    // another user's file in a sticky folder.
    fd = openat(folder, name, flags);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return Open::Missing;
      fd = openat(folder, name, flags | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        fchmod(fd, 0666);  // every user's openers must be able to lock it
      } else if (errno == EEXIST) {
        continue;
      }
    }
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP && removeForeign(folder, name)) continue;
      // Just made by another user, before it widened the mode: try again shortly.
      if (error == EACCES && attempt < 8) {
        pause(attempt);
        continue;
      }
      setLastErrorFromErrno(error);
      if (error == ELOOP || error == EACCES) SetLastError(ERROR_SHARING_VIOLATION);
      return Open::Failed;
    }
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return Open::Ok;
    ::close(fd);
    fd = -1;
    if (!removeForeign(folder, name)) break;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return Open::Failed;
}

// Opens the companion and takes its gate, making sure the file locked is the one linked
// under the name (a closing holder may have removed it in between).
Open openGated(int folder, const char* name, bool create, int& fd) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat info;
    const Open opened = openCompanion(folder, name, create, fd, info);
    if (opened != Open::Ok) return opened;
    if (!takeGate(fd)) {
      ::close(fd);
      fd = -1;
      SetLastError(ERROR_SHARING_VIOLATION);
      return Open::Failed;
    }
    if (stillLinked(folder, name, info)) return Open::Ok;
    ::close(fd);
    fd = -1;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return Open::Failed;
}

// Removes the companion file when nobody but the caller holds anything in it, then closes it.
void closeCompanion(int folder, const char* name, int fd) {
  struct stat info;
  if (lockRange(fd, F_OFD_SETLK, F_WRLCK, 0, 0) && fstat(fd, &info) == 0 &&
      stillLinked(folder, name, info)) {
    // Holding the whole file, nobody can register; openers that opened it by name see that
    // it is no longer linked once they hold the gate and start again.
    unlinkat(folder, name, 0);
  }
  ::close(fd);
}

}  // namespace

DWORD ShareLock::acquire(dev_t device, ino_t inode, DWORD access, DWORD shareMode) {
  release();
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0;
  // Share modes concern only openers that read or write.
  if (!reads && !writes) return ERROR_SUCCESS;

  bool hold[kLastHolderByte + 1] = {};
  hold[kAccessRead] = reads;
  hold[kAccessWrite] = writes;
  hold[kDenyRead] = (shareMode & FILE_SHARE_READ) == 0;
  hold[kDenyWrite] = (shareMode & FILE_SHARE_WRITE) == 0;
  hold[kDenyDelete] = (shareMode & FILE_SHARE_DELETE) == 0;
  // What a holder's bytes must not say for this opener to come in.
  bool conflict[kLastHolderByte + 1] = {};
  conflict[kDenyRead] = reads;
  conflict[kDenyWrite] = writes;
  conflict[kAccessRead] = hold[kDenyRead];
  conflict[kAccessWrite] = hold[kDenyWrite];

  const int folder = lockFolder();
  if (folder < 0) return GetLastError();
  const CompanionName name = companionName(device, inode);
  int fd = -1;
  if (openGated(folder, name.text, true, fd) != Open::Ok) return GetLastError();

  DWORD result = ERROR_SUCCESS;
  // One probe of every holder byte answers for the usual lone opener.
  if (heldByOthers(fd, kFirstHolderByte, kLastHolderByte - kFirstHolderByte + 1)) {
    for (off_t byte = kFirstHolderByte; byte <= kLastHolderByte; ++byte) {
      if (conflict[byte] && heldByOthers(fd, byte, 1)) {
        result = ERROR_SHARING_VIOLATION;
        break;
      }
    }
  }
  // Read-lock each run of this handle's bytes.
  for (off_t byte = kFirstHolderByte; result == ERROR_SUCCESS && byte <= kLastHolderByte;) {
    if (!hold[byte]) {
      ++byte;
      continue;
    }
    off_t end = byte;
    while (end + 1 <= kLastHolderByte && hold[end + 1]) ++end;
    if (!lockRange(fd, F_OFD_SETLK, F_RDLCK, byte, end - byte + 1)) {
      result = ERROR_SHARING_VIOLATION;  // only a foreign write lock can refuse a read lock
    }
    byte = end + 1;
  }
  if (result != ERROR_SUCCESS) {
    // Our own locks, if any, go with the descriptor; the holders keep the file alive.
    ::close(fd);
    return result;
  }
  dropGate(fd);
  fd_ = fd;
  device_ = device;
  inode_ = inode;
  return ERROR_SUCCESS;
}

void ShareLock::release() {
  if (fd_ < 0) return;
  const int folder = lockFolder();
  if (folder >= 0) {
    closeCompanion(folder, companionName(device_, inode_).text, fd_);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

DWORD whileNotDenyingDelete(dev_t device, ino_t inode, const std::function<DWORD()>& change) {
  const int folder = lockFolder();
  if (folder < 0) return GetLastError();
  const CompanionName name = companionName(device, inode);
  int fd = -1;
  const Open opened = openGated(folder, name.text, false, fd);
  // No companion file: nobody holds the file through the layer.
  if (opened == Open::Missing) return change();
  if (opened != Open::Ok) return GetLastError();
  DWORD result = ERROR_SHARING_VIOLATION;
  if (!heldByOthers(fd, kDenyDelete, 1)) result = change();
  dropGate(fd);
  closeCompanion(folder, name.text, fd);
  return result;
}

}  // namespace win32::detail
