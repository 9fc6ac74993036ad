#include "src/platform/process/process_info.h"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace win32::detail {

std::int32_t effectiveGroupLevel() {
  if (const char* set = secure_getenv("QEL_GROUP_LEVEL"); set != nullptr && *set != '\0') {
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
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return 0;
    return found != nullptr ? 2 : 1;
  }
}

}  // namespace win32::detail
