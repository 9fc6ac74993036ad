#include "src/platform/files/folder_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/base/settings.h"

namespace win32::detail {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ELOOP from O_NOFOLLOW means a planted link: access denied, not "too many links".
void setLastErrorForOpen(int error) {
  if (error == ELOOP) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (error == ENOTDIR) {
    SetLastError(ERROR_DIRECTORY);
  } else {
    setLastErrorFromErrno(error);
  }
}

// Set once openat2 is found missing (an older kernel, or a filter that refuses it).
std::atomic<bool> gNoOpenat2{false};

// At most this many links in one walk, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// A link nobody but root and the caller controls: it is theirs, and so is the folder that holds
// it, which nobody else may write unless it is sticky (then nobody else may replace the link).
bool trustedLink(int folder, const struct stat& link) {
  if (link.st_uid != 0 && link.st_uid != geteuid()) return false;
  struct stat info {};
  return fstat(folder, &info) == 0 && folderAcceptable(info, false);
}

void pushComponents(const std::string& path, std::deque<std::string>& pending) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

}  // namespace

FolderFd walkFolders(FolderFd current, const std::string& relative) {
  std::deque<std::string> pending;
  pushComponents(relative, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    FolderFd next(openat(current.get(), part.c_str(), kFolderFlags));
    if (next.valid()) {
      current = std::move(next);
      continue;
    }
    const int error = errno;
    struct stat link {};
    if ((error != ELOOP && error != ENOTDIR) ||
        fstatat(current.get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode)) {
      setLastErrorForOpen(error);
      return FolderFd();
    }
    if (++links > kMaxLinks || !trustedLink(current.get(), link)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FolderFd();
    }
    // Only root and the caller can change the link, so what it says now is what it says.
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(current.get(), part.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FolderFd();
    }
    target.resize(static_cast<std::size_t>(length));
    if (target[0] == '/') {
      current = FolderFd(open("/", kFolderFlags));
      if (!current.valid()) {
        setLastErrorForOpen(errno);
        return current;
      }
    }
    pushComponents(target, pending);
  }
  return current;
}

FolderFd::~FolderFd() {
  if (fd_ >= 0) close(fd_);
}

FolderFd& FolderFd::operator=(FolderFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FolderFd openFolderNoFollow(const std::string& path) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FolderFd();
  }
  FolderFd start(open(path[0] == '/' ? "/" : ".", kFolderFlags));
  if (!start.valid()) {
    setLastErrorForOpen(errno);
    return start;
  }
  return walkFolders(std::move(start), path);
}

FolderFd makeFolderIn(int folder, const char* name, unsigned mode, bool* created) {
  if (created != nullptr) *created = false;
  if (mkdirat(folder, name, static_cast<mode_t>(mode)) == 0) {
    if (created != nullptr) *created = true;
    // mkdir applies the umask (or a default ACL's mask); the folder must get exactly `mode`.
    FolderFd made(openat(folder, name, kFolderFlags));
    if (made.valid() && fchmod(made.get(), static_cast<mode_t>(mode)) != 0) {
      setLastErrorFromErrno();
      return FolderFd();
    }
    if (!made.valid()) setLastErrorForOpen(errno);
    return made;
  }
  if (errno != EEXIST) {
    setLastErrorFromErrno();
    return FolderFd();
  }
  FolderFd start(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!start.valid()) {
    setLastErrorFromErrno();
    return start;
  }
  return walkFolders(std::move(start), name);
}

FolderFd makeFolderPath(const std::string& path, unsigned mode) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FolderFd();
  }
  FolderFd current(open(path[0] == '/' ? "/" : ".", kFolderFlags));
  if (!current.valid()) {
    setLastErrorForOpen(errno);
    return current;
  }
  std::deque<std::string> parts;
  pushComponents(path, parts);
  for (const std::string& part : parts) {
    if (part == "." || part == "..") {
      current = walkFolders(std::move(current), part);
    } else {
      current = makeFolderIn(current.get(), part.c_str(), mode);
    }
    if (!current.valid()) return current;
  }
  return current;
}

namespace {

// open(2) of `path` following no symbolic link that anybody but root and the caller controls:
// one openat2 without links where the kernel has it; else, or when a folder on the way is a
// link, the folder walked as openFolderNoFollow walks it and the last step taken relative to
// it, never through a link. -1 with errno set.
int openNoLinks(const std::string& path, int flags, mode_t mode) {
  bool unknownCall = gNoOpenat2.load(std::memory_order_relaxed);
  if (!unknownCall) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // A seccomp filter may answer EPERM for a call it does not know: the walk tells.
    unknownCall = errno == ENOSYS || errno == EPERM;
    if (!unknownCall && errno != ELOOP) return -1;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  FolderFd parent = openFolderNoFollow(folder);
  if (!parent.valid()) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? ELOOP : ENOENT;
    return -1;
  }
  const int fd = openat(parent.get(), name.c_str(), flags | O_NOFOLLOW, mode);
  if (fd >= 0 && unknownCall) gNoOpenat2.store(true, std::memory_order_relaxed);
  return fd;
}

}  // namespace

FolderFd openAppendByPath(const std::string& path) {
  constexpr int kFlags = O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // Read access lets the caller look at the last byte; a file it may only write is still
  // appended to.
  int access = O_RDWR;
  FolderFd file(openNoLinks(path, access | kFlags, 0));
  if (!file.valid() && errno == EACCES) {
    access = O_WRONLY;
    file = FolderFd(openNoLinks(path, access | kFlags, 0));
  }
  if (!file.valid() && errno == ENOENT) {
    // Made here (so a regular file), and only a file this call created has its mode widened:
    // every user appends to it, whatever the creator's umask.
    file = FolderFd(openNoLinks(path, access | kFlags | O_CREAT | O_EXCL, 0666));
    if (file.valid()) {
      fchmod(file.get(), 0666);
    } else if (errno == EEXIST) {
      file = FolderFd(openNoLinks(path, access | kFlags, 0));
    }
  }
  if (!file.valid()) setLastErrorForOpen(errno);
  return file;
}

namespace {

// statx of `name` in `folder` ("" for `folder` itself), never through a link. No time stamps
// are asked for: a read of them makes the kernel give the file's next write a fine-grained time
// stamp, which dirties the inode at every line.
bool describe(int folder, const char* name, AppendTarget& target) {
  struct statx st {};
  constexpr unsigned kAsked = STATX_TYPE | STATX_NLINK | STATX_SIZE | STATX_INO | STATX_BTIME;
  const int flags = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (statx(folder, name, flags, kAsked, &st) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  if (!S_ISREG(st.stx_mode) || st.stx_nlink != 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  target.size = st.stx_size;
  target.device = (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  target.inode = st.stx_ino;
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  target.bornSeconds = born ? st.stx_btime.tv_sec : 0;
  target.bornNanoseconds = born ? st.stx_btime.tv_nsec : 0;
  return true;
}

}  // namespace

bool describeAppendTarget(int fd, AppendTarget& target) { return describe(fd, "", target); }

bool describeFileIn(int folder, const char* name, AppendTarget& target) {
  return describe(folder, name, target);
}

FolderFd openReadIn(int folder, const char* name) {
  FolderFd file(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    setLastErrorForOpen(errno);
    return file;
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FolderFd();
  }
  return file;
}

bool renameIn(int folder, const char* from, const char* to) {
  if (renameat(folder, from, folder, to) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool appendWhole(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno();
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long long readAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) {
      setLastErrorFromErrno();
      return -1;
    }
  }
}

namespace {

// The kernel's binary form of a POSIX ACL (version 2): a header, then (tag, permissions, id).
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
constexpr std::uint32_t kAclUndefinedId = 0xFFFFFFFF;
constexpr char kDefaultAclName[] = "system.posix_acl_default";

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

struct FullAccessAcl {
  std::uint32_t version = kAclVersion;
  AclEntry entries[4] = {{kAclUserObj, 7, kAclUndefinedId},
                         {kAclGroupObj, 7, kAclUndefinedId},
                         {kAclMask, 7, kAclUndefinedId},
                         {kAclOther, 7, kAclUndefinedId}};
};
static_assert(sizeof(FullAccessAcl) == 4 + 4 * 8, "the kernel's ACL layout has no padding");

}  // namespace

bool setInheritableFullAccess(int folder) {
  const FullAccessAcl acl;
  if (fsetxattr(folder, kDefaultAclName, &acl, sizeof acl, 0) != 0) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP) {
      SetLastError(ERROR_NOT_SUPPORTED);
    } else {
      setLastErrorFromErrno();
    }
    return false;
  }
  return true;
}

bool hasInheritableFullAccess(int folder) {
  FullAccessAcl acl;
  const ssize_t n = fgetxattr(folder, kDefaultAclName, &acl, sizeof acl);
  if (n != static_cast<ssize_t>(sizeof acl) || acl.version != kAclVersion) return false;
  for (const AclEntry& entry : acl.entries) {
    if (entry.permissions != 7) return false;
  }
  return true;
}

bool ownerAndMode(int fd, unsigned& uid, unsigned& mode) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  uid = st.st_uid;
  mode = st.st_mode & 07777;
  return true;
}

unsigned effectiveUser() { return geteuid(); }

}  // namespace win32::detail
