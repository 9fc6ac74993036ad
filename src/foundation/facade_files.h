// The file access of the file helpers: every open goes through facadeCreateFileA, the one
// place that reaches the system-call facade, and every handle is owned by a ScopedFile.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

namespace qel::detail {

// CreateFileA as the system-call facade offers it.
inline win32::HANDLE facadeCreateFileA(const char* path, win32::DWORD access,
                                       win32::DWORD shareMode, win32::DWORD disposition,
                                       win32::DWORD flags) {
  return qelutil9()->CreateFileA(path, access, shareMode, nullptr, disposition, flags, nullptr);
}

// Closes the handle it holds when it goes out of scope.
class ScopedFile {
 public:
  explicit ScopedFile(win32::HANDLE handle) : handle_(handle) {}
  ~ScopedFile() {
    if (valid()) win32::CloseHandle(handle_);
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  bool valid() const { return handle_ != win32::INVALID_HANDLE_VALUE && handle_ != nullptr; }
  win32::HANDLE get() const { return handle_; }

 private:
  win32::HANDLE handle_;
};

// A path as a message shows it; a null path is empty text.
inline const char* pathText(const char* path) { return path != nullptr ? path : ""; }

// Replaces the file at `path` with `size` bytes. Opens it through the facade with write access
// and `shareMode`, without emptying it (code 22 when that fails), then writes a sibling and
// renames it over the file (code 20 when that fails; the old file stays whole), or writes in
// place where a rename would not keep the same file for every reader (other links, another
// owner, a folder that refuses it).
void replaceWholeFile(const char* path, const void* data, std::size_t size, bool flush,
                      std::uint32_t shareMode);

}  // namespace qel::detail
