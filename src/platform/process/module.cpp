// Module file names: the executable from /proc/self/exe, any other module from dladdr.
#include <cerrno>
#include <link.h>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/base/last_error.h"

namespace win32 {
namespace {

bool executablePath(std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      detail::setLastErrorFromErrno();
      return false;
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      path.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A module handle is any address inside the module; null names the executable.
bool modulePath(HMODULE module, std::string& path) {
  if (module == nullptr) return executablePath(path);
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  // The executable's own entry has an empty name.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    return executablePath(path);
  }
  path = map->l_name;
  return true;
}

// Copies the Win32 way: a cut text is still terminated and reports `size` with
// ERROR_INSUFFICIENT_BUFFER; otherwise the length without the terminator.
template <class C>
DWORD deliver(const std::basic_string<C>& text, C* buffer, DWORD size) {
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() >= size) {
    text.copy(buffer, size - 1);
    buffer[size - 1] = C{};
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = C{};
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (!modulePath(module, path)) return 0;
  return deliver(path, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) {
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (!modulePath(module, path)) return 0;
  std::u16string wide;
  if (!path.empty()) {
    const int length = static_cast<int>(path.size());
    const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, path.data(), length, nullptr, 0);
    wide.resize(static_cast<std::size_t>(needed));
    MultiByteToWideChar(CP_THREAD_ACP, 0, path.data(), length, wide.data(), needed);
  }
  return deliver(wide, buffer, size);
}

}  // namespace win32
