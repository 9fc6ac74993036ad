// The file members of QelString: a stretch of a file in, the whole string out.
#include <algorithm>
#include <new>
#include <stdexcept>

#include <qelutils/text.h>

#include "src/foundation/facade_files.h"
#include "src/foundation/throw.h"

void QelString::readFromFile(const char* path, std::uint32_t offset, std::uint32_t length,
                             std::uint32_t shareMode) {
  using namespace qel::detail;
  ScopedFile file(facadeCreateFileA(path, win32::GENERIC_READ, shareMode, win32::OPEN_EXISTING, 0));
  if (!file.valid()) qelThrowWin32(QelError::Open, pathText(path));
  win32::LARGE_INTEGER size{};
  if (!win32::GetFileSizeEx(file.get(), &size)) qelThrowWin32(QelError::System, "GetFileSize");

  // Sizes in 64 bits: offset + length must not wrap, and an offset past the end reads nothing.
  const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
  const std::uint64_t left = offset < fileSize ? fileSize - offset : 0;
  const std::uint64_t n = (length == 0 || length > left) ? left : length;
  if (offset != 0 && n != 0) {
    win32::LARGE_INTEGER to{static_cast<win32::LONGLONG>(offset)};
    win32::LARGE_INTEGER at{};
    if (!win32::SetFilePointerEx(file.get(), to, &at, win32::FILE_BEGIN) ||
        at.QuadPart != to.QuadPart) {
      qelThrowWin32(QelError::Seek, pathText(path));
    }
  }
  try {
    assign(static_cast<std::size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    qelThrow(QelError::NoMemory, "malloc");
  } catch (const std::length_error&) {
    qelThrow(QelError::NoMemory, "malloc");
  }
  // ReadFile takes 32-bit counts, so a rest above 4 GiB comes in pieces.
  std::uint64_t done = 0;
  while (done < n) {
    const auto want = static_cast<win32::DWORD>(std::min<std::uint64_t>(n - done, 1u << 30));
    win32::DWORD got = 0;
    if (!win32::ReadFile(file.get(), data() + done, want, &got, nullptr)) {
      qelThrowWin32(QelError::Read, pathText(path));
    }
    if (got == 0) {
      win32::SetLastError(win32::ERROR_HANDLE_EOF);
      qelThrowWin32(QelError::Read, pathText(path));
    }
    done += got;
  }
}

void QelString::writeToFile(const char* path, bool flush, std::uint32_t shareMode) const {
  qel::detail::replaceWholeFile(path, data(), size(), flush, shareMode);
}
