// What other parts of the layer (mappings, the broker client) need from a file handle.
#pragma once

#include <qelutils/win32.h>

namespace win32::detail {

// A flag of createFileUtf8 for files in places others may write: a symbolic link in the last
// component is never followed or created through (ERROR_CANTOPEN), and anything but a regular
// file is refused (ERROR_ACCESS_DENIED). The bit of FILE_FLAG_OPEN_REPARSE_POINT.
inline constexpr DWORD kOpenRegularNoFollow = 0x00200000;

// CreateFileA/W with a UTF-8 path: what both of them do.
HANDLE createFileUtf8(const char* path, DWORD access, DWORD shareMode,
                      SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags);

// The descriptor behind a file handle and its granted GENERIC_READ/GENERIC_WRITE access
// (`access` may be null); -1 with ERROR_INVALID_HANDLE when it is not an open file handle.
// The handle keeps owning the descriptor: it is valid only while the handle stays open.
int fileDescriptorOf(HANDLE file, DWORD* access);

// A duplicate (close-on-exec) of the descriptor behind a file handle, owned by the caller, for
// an object that must outlive the handle (a mapping); -1 with the last error set otherwise.
int duplicateFileDescriptorOf(HANDLE file, DWORD* access);

// Wraps a descriptor received from elsewhere (the broker) into a file handle that owns it,
// with the given GENERIC_ access; no share-mode locks are taken. Null with the last error set.
HANDLE adoptFileDescriptor(int fd, DWORD access);

// The same with the share-mode companion descriptor `shareFd` (or -1) whose locks another
// process registered for this file: closing the handle drops them as a direct open's would.
HANDLE adoptFileDescriptor(int fd, DWORD access, int shareFd);

// Removes a file handle from the table and gives its descriptor, its access and its share-mode
// companion descriptor (-1 if none) to the caller, with the locks still held, so that another
// process can take the open over. False with ERROR_INVALID_HANDLE when it is not a file handle.
bool releaseFileHandle(HANDLE file, int& fd, DWORD& access, int& shareFd);

// While one is alive on a thread, the file opens of that thread (CreateFile, CopyFile) do not
// follow a symbolic link in a path's last component: such an open fails. For a privileged
// caller acting for others, who must not be steered to a file elsewhere.
class NoFollowScope {
 public:
  NoFollowScope();
  ~NoFollowScope();
  NoFollowScope(const NoFollowScope&) = delete;
  NoFollowScope& operator=(const NoFollowScope&) = delete;

 private:
  bool saved_;
};

}  // namespace win32::detail
