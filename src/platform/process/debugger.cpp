// Debugger presence (the TracerPid of /proc/self/status) and debugger output on stderr.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <qelutils/win32.h>

namespace win32 {
namespace {

void writeAll(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

BOOL IsDebuggerPresent() {
  const DWORD saved = GetLastError();
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  SetLastError(saved);
  if (fd < 0) return FALSE;
  std::string status;
  char chunk[1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    status.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  const std::size_t at = status.find("\nTracerPid:");
  if (at == std::string::npos) return FALSE;
  const char* value = status.c_str() + at + std::strlen("\nTracerPid:");
  return std::strtol(value, nullptr, 10) != 0 ? TRUE : FALSE;
}

void OutputDebugStringA(const char* text) {
  if (text == nullptr || !IsDebuggerPresent()) return;
  writeAll(text, std::strlen(text));
}

void OutputDebugStringW(const WCHAR* text) {
  if (text == nullptr || *text == u'\0' || !IsDebuggerPresent()) return;
  const DWORD saved = GetLastError();
  const int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, narrow.data(), needed, nullptr, nullptr);
  SetLastError(saved);
  writeAll(narrow.c_str(), std::strlen(narrow.c_str()));
}

}  // namespace win32
