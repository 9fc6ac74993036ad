// Whole-file writes that never lose the old file.
#include "src/foundation/facade_files.h"
#include "src/foundation/throw.h"
#include "src/platform/files/file_replace.h"

namespace qel::detail {

void replaceWholeFile(const char* path, const void* data, std::size_t size, bool flush,
                      std::uint32_t shareMode) {
  // OPEN_ALWAYS, not CREATE_ALWAYS: the share check and the access check are those of the
  // caller's open, but the bytes on disk stay until the new ones are complete.
  ScopedFile file(facadeCreateFileA(path, win32::GENERIC_WRITE, shareMode, win32::OPEN_ALWAYS, 0));
  if (!file.valid()) qelThrowWin32(QelError::Open, pathText(path));
  const bool created = win32::GetLastError() != win32::ERROR_ALREADY_EXISTS;
  if (!win32::detail::replaceFileContents(file.get(), data, size, flush, created)) {
    qelThrowWin32(QelError::Write, pathText(path));
  }
}

}  // namespace qel::detail
