// The one mapping of errno values to Win32 error codes.
#pragma once

#include <cerrno>

#include <qelutils/win32.h>

namespace win32::detail {

// The Win32 code for an errno value (ERROR_GEN_FAILURE for one without a closer match).
DWORD errnoToWin32(int error);

// Sets the thread's last error from an errno value; returns the code set.
DWORD setLastErrorFromErrno(int error = errno);

}  // namespace win32::detail
