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

// Opens regular file `name` inside `folder` for appending, creating it readable and writable
// by everyone (0666) when it is missing. A link, a non-regular file or a file with more than
// one name is refused (ERROR_ACCESS_DENIED). Invalid on failure, with the last error set.
FolderFd openAppendIn(int folder, const char* name);

// Opens regular file `name` inside `folder` for reading, never through a link. Invalid on
// failure, with the last error set.
FolderFd openReadIn(int folder, const char* name);

// The size of regular file `name` inside `folder`; false when it is missing or not a regular
// file (a link is not followed).
bool regularFileSizeIn(int folder, const char* name, std::uint64_t& size);

// Renames `from` to `to` inside `folder`, replacing `to` atomically (a link named `to` is
// replaced itself, never followed); false with the last error set.
bool renameIn(int folder, const char* from, const char* to);

// Appends `size` bytes with a single write where the kernel takes them at once (a file opened
// for appending gets them as one piece); false with the last error set.
bool appendWhole(int fd, const void* data, std::size_t size);

// Reads up to `size` bytes at `offset`; the count read, or -1 with the last error set.
long long readAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// The size of the open file; false with the last error set.
bool openFileSize(int fd, std::uint64_t& size);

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
