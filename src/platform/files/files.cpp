#include "src/platform/files/files.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/handles.h"
#include "src/platform/base/last_error.h"
#include "src/platform/files/paths.h"
#include "src/platform/files/share_modes.h"

namespace win32::detail {
namespace {

constexpr DWORD kGenericAccess = GENERIC_READ | GENERIC_WRITE;
// What CreateFile accepts: data access, and DELETE, which takes part in share modes only.
constexpr DWORD kFileAccess = kGenericAccess | DELETE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An open file: its descriptor, the access granted, and its share-mode locks.
class FileObject final : public KernelObject {
 public:
  FileObject(int fd, DWORD access, bool regular) : fd_(fd), access_(access), regular_(regular) {}
  // The share-mode locks go first: once the descriptor is closed, the inode of a deleted file
  // may be given to a new file at once, and locks still held would refuse its openers.
  ~FileObject() override {
    share_.release(fd_);
    if (fd_ >= 0) ::close(fd_);
  }
  // Gives the descriptor to the caller; the object then closes nothing.
  int releaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  Kind kind() const override { return Kind::File; }
  int fd() const { return fd_; }
  DWORD access() const { return access_; }
  // A regular file delivers whole requests; pipes and devices may deliver less.
  bool regular() const { return regular_; }
  ShareLock& share() { return share_; }

 private:
  int fd_;
  DWORD access_;
  bool regular_;
  ShareLock share_;
};

std::shared_ptr<FileObject> fileOf(HANDLE handle) {
  return lookupHandleAs<FileObject>(handle, Kind::File);
}

bool fail(DWORD code) {
  SetLastError(code);
  return false;
}

// open(2) flags for the access asked; a creating or truncating open also needs write access.
int openFlags(DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC | O_NOCTTY;
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0 || disposition == CREATE_ALWAYS;
  if (reads && writes) return flags | O_RDWR;
  if (writes) return flags | O_WRONLY;
  if (reads || disposition != OPEN_EXISTING) return flags | O_RDONLY;
  return flags | O_PATH;  // no data access: the handle only names the file
}

// open(2) that does not wait for the other end of a FIFO, which may never come: the descriptor
// is opened non-blocking (the caller makes anything but a regular file blocking again once it
// knows what it opened). A lease holder's break, which the kernel bounds, is still waited for.
thread_local bool tNoFollow = false;

int openNoWait(const char* path, int flags, mode_t mode = 0) {
  if (tNoFollow) flags |= O_NOFOLLOW;
  if ((flags & O_PATH) != 0) return open(path, flags, mode);
  int fd = open(path, flags | O_NONBLOCK, mode);
  if (fd < 0 && errno == EWOULDBLOCK) fd = open(path, flags, mode);
  return fd;
}

// Opens `path` as `disposition` asks; sets `existed` when an *_ALWAYS open found the file.
int openForDisposition(const char* path, int flags, DWORD disposition, mode_t mode, bool& existed) {
  existed = false;
  switch (disposition) {
    case CREATE_NEW:
      return openNoWait(path, flags | O_CREAT | O_EXCL, mode);
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      return openNoWait(path, flags);
    default:
      break;
  }
  // CREATE_ALWAYS and OPEN_ALWAYS: open what is there, else create; another process may
  // create or remove the file in between, so try again a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = openNoWait(path, flags);
    if (fd >= 0 || errno != ENOENT) {
      existed = fd >= 0;
      return fd;
    }
    fd = openNoWait(path, flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // A dangling symbolic link: create what it points at.
  return openNoWait(path, flags | O_CREAT, mode);
}

// A new file for CREATE_NEW, made without a name in the folder of `path`, so that nobody can
// open it before its creator has registered its share mode; linkInPlace names it then. -1
// where that cannot be done (no write access asked, a file system without unnamed files):
// the caller makes it the plain way.
int openUnnamed(const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) return -1;
  std::string folder(path);
  const auto slash = folder.rfind('/');
  if (slash == folder.size() - 1) return -1;  // names a folder: the plain way says so
  folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
  return open(folder.c_str(), O_TMPFILE | (flags & O_ACCMODE) | O_CLOEXEC, mode);
}

// Gives the unnamed file `fd` the name `path`; 0, or -1 with errno (EEXIST: the name is taken).
int linkInPlace(int fd, const char* path) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// Removes the file that a failed open made at `path`, if the path still names it: a failed
// call leaves nothing behind.
void removeMadeFile(const char* path, const struct stat& made) {
  struct stat now;
  if (stat(path, &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
    unlink(path);
  }
}

// Whether the caller may remove `path` (named by the open file `info`), as DELETE access asks:
// it may write and enter the folder and, in a sticky folder, owns the file or the folder (or is
// root). Without this any user who may see a file could deny every other opener with it.
bool mayRemove(const char* path, const struct stat& info) {
  std::string folder(path);
  const auto slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
  struct stat parent;
  if (stat(folder.c_str(), &parent) != 0 ||
      faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  const uid_t self = geteuid();
  return (parent.st_mode & S_ISVTX) == 0 || self == 0 || self == info.st_uid ||
         self == parent.st_uid;
}

}  // namespace

HANDLE createFileUtf8(const char* path, DWORD access, DWORD shareMode,
                      SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags) {
  if (path == nullptr || (access & ~kFileAccess) != 0 || (shareMode & ~kShareAll) != 0 ||
      disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (*path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  const bool regularOnly = (flags & kOpenRegularNoFollow) != 0;
  const int noFollow = regularOnly ? O_NOFOLLOW : 0;
  // The open and the share-mode registration are two steps: a deletion or rename that passed
  // its share check in between leaves this opener holding a file that the path no longer
  // names. Registered, it looks again and starts over if so, as if it had come after.
  constexpr int kAttempts = 16;
  std::shared_ptr<FileObject> object;
  bool existed = false;
  bool plainCreate = disposition != CREATE_NEW;
  bool createdHere = false;  // this call made the file, whose identity is `made`
  struct stat made {};
  for (int attempt = 0; !object; ++attempt) {
    if (attempt == kAttempts) {
      SetLastError(ERROR_SHARING_VIOLATION);  // the file keeps being replaced under us
      return INVALID_HANDLE_VALUE;
    }
    const int unnamed = plainCreate ? -1 : openUnnamed(path, openFlags(access, disposition), mode);
    plainCreate = plainCreate || unnamed < 0;
    const int fd = unnamed >= 0
                       ? unnamed
                       : openForDisposition(path, openFlags(access, disposition) | noFollow,
                                            disposition, mode, existed);
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
      } else if (error == EISDIR) {
        SetLastError(ERROR_ACCESS_DENIED);
      } else {
        setPathError(path, error);
      }
      return INVALID_HANDLE_VALUE;
    }
    const bool created =
        disposition == CREATE_NEW ||
        (disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING && !existed);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      setLastErrorFromErrno();
      ::close(fd);
      return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(info.st_mode) || (regularOnly && !S_ISREG(info.st_mode))) {
      ::close(fd);  // a folder is not opened as a file
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK means nothing to a regular file; a FIFO or device is made blocking again.
    if (!S_ISREG(info.st_mode) && (openFlags(access, disposition) & O_PATH) == 0) {
      fcntl(fd, F_SETFL, 0);
    }
    // A read-only file (nobody may write it) is not opened for writing, not even by root.
    if (!created && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0 &&
        ((access & GENERIC_WRITE) != 0 || disposition == CREATE_ALWAYS)) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if ((access & DELETE) != 0 && !created && !mayRemove(path, info)) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // "Every user may use it": the umask must not narrow the mode.
    if (created && security != nullptr && security->lpSecurityDescriptor != nullptr) {
      fchmod(fd, mode);
    }
    object = std::make_shared<FileObject>(fd, access, S_ISREG(info.st_mode));
    createdHere = created;
    made = info;
    if (const DWORD shared = object->share().acquire(info, access, shareMode);
        shared != ERROR_SUCCESS) {
      // Out of descriptors, say: the file this call made goes again. One that another opener
      // holds already (a share conflict) is theirs too now.
      object.reset();
      if (created && unnamed < 0 && shared != ERROR_SHARING_VIOLATION) removeMadeFile(path, info);
      SetLastError(shared);
      return INVALID_HANDLE_VALUE;
    }
    if (unnamed >= 0) {
      // Registered: now it may have its name.
      if (linkInPlace(fd, path) == 0) break;
      if (errno == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      plainCreate = true;  // no /proc, say: the plain way reports what is wrong, if anything
      object.reset();
      continue;
    }
    // An opener that shares delete would let the deletion or rename pass after it registered
    // too: holding the file the path no longer names is then what it asked for.
    struct stat named;
    if ((access & kFileAccess) != 0 && (shareMode & FILE_SHARE_DELETE) == 0 &&
        (stat(path, &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino)) {
      object.reset();
    }
  }
  // Truncate only once the share check let this opener in.
  if ((disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && existed)) &&
      ftruncate(object->fd(), 0) != 0) {
    setLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = insertHandle(std::move(object));
  if (handle == nullptr) {
    if (createdHere) {
      const DWORD code = GetLastError();
      removeMadeFile(path, made);
      SetLastError(code);
    }
    return INVALID_HANDLE_VALUE;
  }
  const bool reportExisting =
      existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

int fileDescriptorOf(HANDLE file, DWORD* access) {
  const auto object = fileOf(file);
  if (!object) return -1;
  if (access != nullptr) *access = object->access();
  return object->fd();
}

int duplicateFileDescriptorOf(HANDLE file, DWORD* access) {
  const auto object = fileOf(file);
  if (!object) return -1;
  const int copy = fcntl(object->fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    setLastErrorFromErrno();
    return -1;
  }
  if (access != nullptr) *access = object->access();
  return copy;
}

HANDLE adoptFileDescriptor(int fd, DWORD access) {
  struct stat info;
  if (fd < 0 || (access & ~kFileAccess) != 0 || fstat(fd, &info) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return insertHandle(std::make_shared<FileObject>(fd, access, S_ISREG(info.st_mode)));
}

HANDLE adoptFileDescriptor(int fd, DWORD access, int shareFd) {
  struct stat info;
  if (fd < 0 || (access & ~kFileAccess) != 0 || fstat(fd, &info) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<FileObject>(fd, access, S_ISREG(info.st_mode));
  if (shareFd >= 0) object->share().adopt(shareFd, info.st_dev, info.st_ino);
  HANDLE handle = insertHandle(object);
  if (handle == nullptr) {
    // The caller still owns the descriptors it gave.
    object->share().detach();
    object->releaseFd();
  }
  return handle;
}

bool releaseFileHandle(HANDLE file, int& fd, DWORD& access, int& shareFd) {
  const auto object = fileOf(file);
  if (!object || !removeHandle(file)) return false;
  access = object->access();
  shareFd = object->share().detach();
  fd = object->releaseFd();
  return true;
}

NoFollowScope::NoFollowScope() : saved_(tNoFollow) { tNoFollow = true; }
NoFollowScope::~NoFollowScope() { tNoFollow = saved_; }

}  // namespace win32::detail

namespace win32 {

using detail::fail;
using detail::fileOf;

HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE /*templateFile*/) {
  return detail::createFileUtf8(path, access, shareMode, security, disposition, flags);
}

HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE /*templateFile*/) {
  std::string utf8;
  if (!detail::widePathToUtf8(path, utf8)) return INVALID_HANDLE_VALUE;
  return detail::createFileUtf8(utf8.c_str(), access, shareMode, security, disposition, flags);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) {
  if (read != nullptr) *read = 0;
  if (overlapped != nullptr) return fail(ERROR_INVALID_PARAMETER);
  const auto object = fileOf(file);
  if (!object) return FALSE;
  if ((object->access() & GENERIC_READ) == 0) return fail(ERROR_ACCESS_DENIED);
  if (size > 0 && buffer == nullptr) return fail(ERROR_NOACCESS);
  auto* bytes = static_cast<unsigned char*>(buffer);
  DWORD total = 0;
  while (total < size) {
    const ssize_t n = ::read(object->fd(), bytes + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read != nullptr) *read = total;
      detail::setLastErrorFromErrno();
      return FALSE;
    }
    total += static_cast<DWORD>(n);
    if (n == 0 || !object->regular()) break;
  }
  if (read != nullptr) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written, void* overlapped) {
  if (written != nullptr) *written = 0;
  if (overlapped != nullptr) return fail(ERROR_INVALID_PARAMETER);
  const auto object = fileOf(file);
  if (!object) return FALSE;
  if ((object->access() & GENERIC_WRITE) == 0) return fail(ERROR_ACCESS_DENIED);
  if (size > 0 && buffer == nullptr) return fail(ERROR_NOACCESS);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  DWORD total = 0;
  while (total < size) {
    const ssize_t n = ::write(object->fd(), bytes + total, size - total);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;  // a device that takes nothing would loop for ever
      if (written != nullptr) *written = total;
      detail::setLastErrorFromErrno();
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = total;
  return TRUE;
}

namespace {

// Moves the descriptor's position; false with the last error set, the position unchanged.
bool seekTo(int fd, LONGLONG distance, DWORD method, LONGLONG limit, LONGLONG& position) {
  LONGLONG base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat info;
    base = fstat(fd, &info) == 0 ? info.st_size : -1;
  } else if (method != FILE_BEGIN) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (base < 0) {
    detail::setLastErrorFromErrno();
    return false;
  }
  LONGLONG target;
  if (__builtin_add_overflow(base, distance, &target)) return fail(ERROR_INVALID_PARAMETER);
  if (target < 0) return fail(ERROR_NEGATIVE_SEEK);
  if (target > limit) return fail(ERROR_INVALID_PARAMETER);
  if (lseek(fd, target, SEEK_SET) < 0) {
    detail::setLastErrorFromErrno();
    return false;
  }
  position = target;
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  const auto object = fileOf(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  LONGLONG move = distance;
  // Without a high part the position must fit 32 bits (0xFFFFFFFF would read as failure).
  LONGLONG limit = 0xFFFFFFFELL;
  if (distanceHigh != nullptr) {
    move = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                 static_cast<DWORD>(distance));
    limit = std::numeric_limits<LONGLONG>::max();
  }
  LONGLONG position = 0;
  if (!seekTo(object->fd(), move, method, limit, position)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(position >> 32);
  // A low part of 0xFFFFFFFF is a valid position: callers tell by the last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method) {
  const auto object = fileOf(file);
  if (!object) return FALSE;
  LONGLONG position = 0;
  if (!seekTo(object->fd(), distance.QuadPart, method, std::numeric_limits<LONGLONG>::max(),
              position)) {
    return FALSE;
  }
  if (newPosition != nullptr) newPosition->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  const auto object = fileOf(file);
  if (!object) return INVALID_FILE_SIZE;
  struct stat info;
  if (fstat(object->fd(), &info) != 0) {
    detail::setLastErrorFromErrno();
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<ULONGLONG>(info.st_size);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is a valid size
  return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  if (size == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const auto object = fileOf(file);
  if (!object) return FALSE;
  struct stat info;
  if (fstat(object->fd(), &info) != 0) {
    detail::setLastErrorFromErrno();
    return FALSE;
  }
  size->QuadPart = info.st_size;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  const auto object = fileOf(file);
  if (!object) return FALSE;
  if ((object->access() & GENERIC_WRITE) == 0) return fail(ERROR_ACCESS_DENIED);
  const off_t position = lseek(object->fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(object->fd(), position) != 0) {
    detail::setLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  const auto object = fileOf(file);
  if (!object) return FALSE;
  if ((object->access() & GENERIC_WRITE) == 0) return fail(ERROR_ACCESS_DENIED);
  if (fsync(object->fd()) != 0) {
    detail::setLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

}  // namespace win32
