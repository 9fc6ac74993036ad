// The layer's own message table, as FormatMessageA reads it.
#pragma once

#include <vector>

#include <qelutils/win32.h>

namespace win32::detail {

// Every code that has a text, in table order.
std::vector<DWORD> messageCodes();

}  // namespace win32::detail
