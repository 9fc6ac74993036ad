#include "src/platform/process_info.h"

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace win32::detail {

std::int32_t effectiveGroupLevel() {
  if (const char* set = secure_getenv("QEL_GROUP_LEVEL"); set != nullptr && *set != '\0') {
    // Exactly one digit is accepted: "3" gives 3, "12" gives 0.
    if (set[1] == '\0' && set[0] >= '0' && set[0] <= '4') return set[0] - '0';
    return 0;  // an unreadable setting counts as a failed query
  }
  const uid_t uid = geteuid();
  if (uid == 0) return 4;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // Doubling from 16384 stops at 1 MiB; a further ERANGE there counts as a failed query.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return 0;
    return found != nullptr ? 2 : 1;
  }
}

bool tracerAttached() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  std::string text;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > (1u << 16)) break;
  }
  close(fd);
  const auto at = text.find("TracerPid:");
  if (at == std::string::npos) return false;
  std::size_t i = at + std::strlen("TracerPid:");
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace win32::detail
