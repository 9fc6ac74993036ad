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

}  // namespace win32::detail
