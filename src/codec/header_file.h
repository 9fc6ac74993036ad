// The file access of the header readers and writers: every open goes through HeaderFile::open,
// so routing them elsewhere later (the system-call facade) is a change in one place.
#pragma once

#include <cstdint>

#include <qelutils/win32.h>

namespace qel::detail {

// An open file owned by this object; the handle is closed on every path out of its scope.
// Each member throws the code given (with the path's system-error text) when its call fails.
class HeaderFile {
 public:
  // Opens an existing regular file with `access` and `shareMode`; failure, or a file of another
  // kind (FIFO, device), throws `code`.
  HeaderFile(const char* path, win32::DWORD access, win32::DWORD shareMode, std::int32_t code);
  ~HeaderFile();
  HeaderFile(const HeaderFile&) = delete;
  HeaderFile& operator=(const HeaderFile&) = delete;

  // Reads exactly `size` bytes; a failure or a short read throws `code`.
  void read(void* buffer, std::uint32_t size, std::int32_t code);
  // Writes exactly `size` bytes; a failure or a short write throws `code`.
  void write(const void* buffer, std::uint32_t size, std::int32_t code);
  // Moves to `offset` from the start; failure throws `code`.
  void seek(std::uint64_t offset, std::int32_t code);
  // The current position; failure throws `code`.
  std::uint64_t position(std::int32_t code);
  // The file's size; failure throws `code`.
  std::uint64_t size(std::int32_t code);
  // Throws `code` with the path's system-error text for `error`.
  [[noreturn]] void fail(std::int32_t code, win32::DWORD error);

 private:
  const char* path_;
  win32::HANDLE handle_ = win32::INVALID_HANDLE_VALUE;
  bool opened_ = false;
};

}  // namespace qel::detail
