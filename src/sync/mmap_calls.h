// Where the mapping opens its files and mappings: through the system-call facade, so that a
// process without administrator rights can still reach protected files and shared memory.
#pragma once

#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

namespace qel::detail {

// CreateFileA for a view's file.
inline win32::HANDLE mmapCreateFile(const char* path, win32::DWORD access, win32::DWORD share,
                                    win32::DWORD disposition) {
  return qelutil9()->CreateFileA(path, access, share, nullptr, disposition, 0, nullptr);
}

// CreateFileMappingA for a file or for shared memory.
inline win32::HANDLE mmapCreateMapping(win32::HANDLE file, win32::SECURITY_ATTRIBUTES* security,
                                       win32::DWORD protect, win32::DWORD sizeHigh,
                                       win32::DWORD sizeLow, const char* name) {
  return qelutil9()->CreateFileMappingA(file, security, protect, sizeHigh, sizeLow, name);
}

}  // namespace qel::detail
