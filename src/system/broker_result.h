// Turning the broker's COM results into what the facade's callers read.
#pragma once

#include <string>

#include <qelutils/win32.h>

namespace qel::detail {

// The system's text for a COM result (its trailing CR LF removed), else "IDispatch error #%d"
// (results above 0x80040200 up to 0x8004FFFF) or "Unknown error 0x%0lX".
std::string comResultText(win32::HRESULT result);

// A broker result as a Win32 code: 0 for 0; the low 16 bits of a Win32-facility result, also
// set as the thread's last error; anything else is thrown (code 2, the result's text).
win32::DWORD win32CodeOf(win32::HRESULT result);

// A broker result of openFile as a runtime error number: 0 for 0; a Win32-facility result of
// 0x400 or more gives its low bits minus 0x400, also set as errno; anything else is thrown.
int errnoOf(win32::HRESULT result);

}  // namespace qel::detail
