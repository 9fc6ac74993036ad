/*
 * Converts UTF-16 paths to UTF-8 and turns the errno of a failed path call into a last error,
 * looking at the parent folder only for ENOENT.
 */
#include "src/platform/files/paths.h"

#include <cerrno>

#include <sys/stat.h>

#include "src/platform/base/last_error.h"

namespace win32::detail {

bool widePathToUtf8(const WCHAR* path, std::string& utf8) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  utf8.clear();
  // An empty path succeeds with empty output and leaves the last error alone.
  if (*path == u'\0') return true;
  BOOL replaced = FALSE;
  // The length -1 counts the terminator too: "ab" needs 3 bytes, cut to 2 at the end.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, &replaced);
  if (needed <= 0 || replaced) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  utf8.resize(static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8.data(), needed, nullptr, nullptr);
  utf8.pop_back();  // the terminator
  return true;
}

DWORD setPathError(const char* path, int error) {
  if (error != ENOENT) return setLastErrorFromErrno(error);
  // Is the folder part there? "a/b" looks at "a", "b" at ".", "/b" at "/".
  std::string folder(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "a/b/" is "a/b" by now, so the cut at 1 checks "a"; without a slash nothing is checked.
  const auto slash = folder.rfind('/');
  DWORD code = ERROR_FILE_NOT_FOUND;
  if (slash != std::string::npos) {
    folder.resize(slash == 0 ? 1 : slash);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) code = ERROR_PATH_NOT_FOUND;
  }
  SetLastError(code);
  return code;
}

}  // namespace win32::detail
