// Files inside folders that other users may write (the shared data folder, the trace folder):
// every step is taken relative to a folder descriptor and never follows a symbolic link, so
// nobody can make a privileged process append to, replace or remove a file elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace win32::detail {

// An owned descriptor, closed on destruction; -1 holds nothing.
class FolderFd {
 public:
  FolderFd() = default;
  explicit FolderFd(int fd) : fd_(fd) {}
  ~FolderFd();
  FolderFd(FolderFd&& other) noexcept : fd_(other.release()) {}
  FolderFd& operator=(FolderFd&& other) noexcept;
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens the folder `path` one component at a time. A symbolic link at any level is followed
// only when nobody but root and the caller controls it (it is theirs, and its folder is theirs
// and nobody else may write it unless it is sticky), its target walked by the same rule;
// another link is refused (ERROR_ACCESS_DENIED), and so is anything that is not a folder
// (ERROR_DIRECTORY). A relative path starts at the current folder. Invalid on failure, with
// the last error set.
FolderFd openFolderNoFollow(const std::string& path);

// Walks `relative` from the open folder `start` as openFolderNoFollow walks a path.
FolderFd walkFolders(FolderFd start, const std::string& relative);

// Makes folder `name` inside `folder` with exactly `mode` (the umask is not applied) unless it
// exists; then opens it, following a link there only as openFolderNoFollow does. `created`
// (may be null) tells whether this call made it. Invalid on failure, with the last error set.
FolderFd makeFolderIn(int folder, const char* name, unsigned mode, bool* created = nullptr);

// Opens the folder `path` as openFolderNoFollow does, making each missing folder on the way
// with exactly `mode`. Invalid on failure, with the last error set.
FolderFd makeFolderPath(const std::string& path, unsigned mode);

// What describeAppendTarget learns of an open file: its size and what tells it from another
// file (device, inode and, where the file system keeps one, its birth time).
struct AppendTarget {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t bornSeconds = 0;
  std::uint32_t bornNanoseconds = 0;

  // True when both describe the same file (whatever their sizes).
  bool sameFileAs(const AppendTarget& other) const {
    return device == other.device && inode == other.inode && bornSeconds == other.bornSeconds &&
           bornNanoseconds == other.bornNanoseconds;
  }
};

// Opens `path` for appending, and for reading where the caller may, never waiting (O_NONBLOCK)
// and never through a link in the last place; a folder on the way may be a link only as
// openFolderNoFollow allows (else ERROR_ACCESS_DENIED). A missing file
// is made readable and writable by everyone (0666). The path is resolved anew at every call, so
// a folder renamed and made again is the one written to. Nothing may be written before
// describeAppendTarget accepted the descriptor. Invalid on failure, with the last error set.
FolderFd openAppendByPath(const std::string& path);

// What the open file `fd` is; false (ERROR_ACCESS_DENIED) unless it is a regular file with one
// name, so a FIFO, a device or a hard link to someone else's file is never written.
bool describeAppendTarget(int fd, AppendTarget& target);

// The same for `name` inside `folder`, never through a link.
bool describeFileIn(int folder, const char* name, AppendTarget& target);

// Opens regular file `name` inside `folder` for reading, never through a link. Invalid on
// failure, with the last error set.
FolderFd openReadIn(int folder, const char* name);

// Renames `from` to `to` inside `folder`, replacing `to` atomically (a link named `to` is
// replaced itself, never followed); false with the last error set.
bool renameIn(int folder, const char* from, const char* to);

// Appends `size` bytes with a single write where the kernel takes them at once (a file opened
// for appending gets them as one piece); false with the last error set.
bool appendWhole(int fd, const void* data, std::size_t size);

// Reads up to `size` bytes at `offset`; the count read, or -1 with the last error set.
long long readAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// Gives open folder `folder` default POSIX ACL entries granting every user read, write and
// execute, so that what anyone creates inside stays usable by every user (the umask no longer
// narrows it). False with ERROR_NOT_SUPPORTED where the file system has no ACLs.
bool setInheritableFullAccess(int folder);

// True when open folder `folder` carries the default entries above.
bool hasInheritableFullAccess(int folder);

// The owner of an open file or folder and its permission bits; false with the last error set.
bool ownerAndMode(int fd, unsigned& uid, unsigned& mode);

// The effective user of the process.
unsigned effectiveUser();

}  // namespace win32::detail
