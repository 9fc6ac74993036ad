// Runtime descriptors on file handles, as the C runtime's _open_osfhandle and _wfdopen do.
#pragma once

#include <cstdio>

#include <qelutils/win32.h>

namespace win32::detail {

// Runtime descriptor flags of _open_osfhandle.
inline constexpr int kRuntimeAppend = 0x0008;  // every write goes to the end
inline constexpr int kRuntimeText = 0x4000;    // text mode: no translation on this system

// Gives a file handle's descriptor to the runtime with `flags`: on success the handle is gone
// and closing the descriptor (or its stream) closes the file and drops its share-mode locks'
// descriptor. -1 with errno set (the handle stays open) on failure.
int openOsfHandle(HANDLE file, int flags);

// The flags that openOsfHandle gave a descriptor that is still the same open file; 0 for any
// other descriptor.
int osfHandleFlags(int fd);

// A stream on a runtime descriptor with a UTF-16 mode; null with errno set.
std::FILE* wideFdopen(int fd, const WCHAR* mode);

// Closes a runtime descriptor.
void closeRuntimeDescriptor(int fd);

}  // namespace win32::detail
