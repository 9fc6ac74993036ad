/*
 * Wraps a Win32 file handle for exact-size transfers and turns each failure into an exception that
 * names the path. The constructor opens the file and checks its kind; after that, reads, writes
 * and seeks share the handle's one file pointer, so a transfer starts where the last one ended.
 * Failed system calls throw with the error they set, while results Windows reports as success,
 * such as a short read, go through fail(), which sets an error first.
 */
#include "src/codec/header_file.h"

#include <string>

#include "src/foundation/throw.h"

namespace qel::detail {
namespace {

// The text names the path; a null path still gives a text.
std::string nameOf(const char* path) { return path != nullptr ? path : "(null)"; }

}  // namespace

HeaderFile::HeaderFile(const char* path, win32::DWORD access, win32::DWORD shareMode,
                       std::int32_t code)
    : path_(path) {
  if (path == nullptr) {
    // No system call has run yet, so the error is set by hand; otherwise the text would describe
    // some earlier failure.
    win32::SetLastError(win32::ERROR_INVALID_PARAMETER);
    qelThrowWin32(code, nameOf(path));
  }
  handle_ = win32::CreateFileA(path, access, shareMode, nullptr, win32::OPEN_EXISTING,
                               win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == win32::INVALID_HANDLE_VALUE) qelThrowWin32(code, nameOf(path));
  opened_ = true;
  // A FIFO or device would block a read for ever or never end: headers live in regular files.
  if (win32::GetFileType(handle_) != win32::FILE_TYPE_DISK) {
    fail(code, win32::ERROR_INVALID_FUNCTION);
  }
}

HeaderFile::~HeaderFile() {
  if (opened_ && handle_ != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(handle_);
}

void HeaderFile::read(void* buffer, std::uint32_t size, std::int32_t code) {
  win32::DWORD done = 0;
  if (!win32::ReadFile(handle_, buffer, size, &done, nullptr)) qelThrowWin32(code, nameOf(path_));
  // ReadFile succeeds at the end of the file with fewer bytes, so the count has to be compared.
  // The buffer may be partly filled by then.
  if (done != size) fail(code, win32::ERROR_HANDLE_EOF);
}

void HeaderFile::write(const void* buffer, std::uint32_t size, std::int32_t code) {
  win32::DWORD done = 0;
  if (!win32::WriteFile(handle_, buffer, size, &done, nullptr)) {
    qelThrowWin32(code, nameOf(path_));
  }
  if (done != size) fail(code, win32::ERROR_WRITE_FAULT);
}

// Windows allows a position past the end of the file, so an offset that is too large shows up only
// in the next read.
void HeaderFile::seek(std::uint64_t offset, std::int32_t code) {
  win32::LARGE_INTEGER to{static_cast<win32::LONGLONG>(offset)};
  win32::LARGE_INTEGER now{0};
  if (!win32::SetFilePointerEx(handle_, to, &now, win32::FILE_BEGIN)) {
    qelThrowWin32(code, nameOf(path_));
  }
  if (static_cast<std::uint64_t>(now.QuadPart) != offset) fail(code, win32::ERROR_SEEK);
}

std::uint64_t HeaderFile::position(std::int32_t code) {
  win32::LARGE_INTEGER now{0};
  // A move by zero from the current position reports the position without changing it.
  if (!win32::SetFilePointerEx(handle_, win32::LARGE_INTEGER{0}, &now, win32::FILE_CURRENT)) {
    qelThrowWin32(code, nameOf(path_));
  }
  return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t HeaderFile::size(std::int32_t code) {
  win32::LARGE_INTEGER size{0};
  if (!win32::GetFileSizeEx(handle_, &size)) qelThrowWin32(code, nameOf(path_));
  return static_cast<std::uint64_t>(size.QuadPart);
}

void HeaderFile::fail(std::int32_t code, win32::DWORD error) {
  win32::SetLastError(error);
  qelThrowWin32(code, nameOf(path_));
}

}  // namespace qel::detail
