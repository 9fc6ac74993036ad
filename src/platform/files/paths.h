// Path helpers of the file calls: wide paths in UTF-8 and the Win32 codes of failed lookups.
#pragma once

#include <string>

#include <qelutils/win32.h>

namespace win32::detail {

// A UTF-16 path in UTF-8; false with ERROR_INVALID_PARAMETER for null, ERROR_INVALID_NAME
// when it holds a lone surrogate (it would name another file).
bool widePathToUtf8(const WCHAR* path, std::string& utf8);

// Sets the last error for a call on `path` that failed with `error`: a missing name is
// ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND when not. Returns it.
DWORD setPathError(const char* path, int error);

}  // namespace win32::detail
