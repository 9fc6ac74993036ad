// GetFullPathNameW: the current folder joined to a relative name, "." and ".." folded.
#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/base/last_error.h"

namespace win32 {

DWORD GetFullPathNameW(const WCHAR* name, DWORD size, WCHAR* buffer, WCHAR** filePart) {
  if (name == nullptr || (size > 0 && buffer == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (*name == u'\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string joined;
  if (*name != u'/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE || cwd.size() >= (1u << 20)) {
        detail::setLastErrorFromErrno();
        return 0;
      }
      cwd.resize(cwd.size() * 2);
    }
    const int units = MultiByteToWideChar(CP_UTF8, 0, cwd.data(), -1, nullptr, 0);
    if (units <= 0) return 0;
    joined.resize(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, cwd.data(), -1, joined.data(), units);
    joined.pop_back();  // the terminator
    joined += u'/';
  }
  joined += name;

  // Fold the components; ".." at the root stays at the root, as Windows does.
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find(u'/', start);
    if (end == std::u16string::npos) end = joined.size();
    const std::u16string part = joined.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string full;
  for (const auto& part : parts) full += u'/' + part;
  // A trailing separator stays, as Windows keeps a trailing backslash.
  if (full.empty() || joined.back() == u'/') full += u'/';

  const auto length = static_cast<DWORD>(full.size());
  if (size < length + 1) return length + 1;  // the size needed, terminator included
  full.copy(buffer, full.size());
  buffer[length] = u'\0';
  if (filePart != nullptr) {
    const std::size_t slash = full.rfind(u'/');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return length;
}

}  // namespace win32
