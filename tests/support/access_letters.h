// Access and share modes spelt as letters, as the file tests and the helper program pass them.
#pragma once

#include <string>

#include <qelutils/win32.h>

namespace qel::test {

// "r", "w", "rw" or "-" as GENERIC_ access.
inline win32::DWORD accessOf(const std::string& text) {
  win32::DWORD access = 0;
  if (text.find('r') != std::string::npos) access |= win32::GENERIC_READ;
  if (text.find('w') != std::string::npos) access |= win32::GENERIC_WRITE;
  return access;
}

// Letters r, w, d (or "-") as FILE_SHARE_ bits.
inline win32::DWORD shareOf(const std::string& text) {
  win32::DWORD share = 0;
  if (text.find('r') != std::string::npos) share |= win32::FILE_SHARE_READ;
  if (text.find('w') != std::string::npos) share |= win32::FILE_SHARE_WRITE;
  if (text.find('d') != std::string::npos) share |= win32::FILE_SHARE_DELETE;
  return share;
}

}  // namespace qel::test
