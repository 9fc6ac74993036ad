/*
 * Picks the layer's folders from the environment or built-in defaults and opens the object folder
 * on first use. Function-local statics keep each result, so later changes to the environment have
 * no effect.
 */
#include "src/platform/settings.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/last_error.h"

namespace win32::detail {
namespace {

std::string chooseObjectDir() {
  if (const char* set = secure_getenv("QEL_OBJECT_DIR"); set != nullptr && *set != '\0') {
    return set;
  }
  if (access("/run/qelutils", W_OK | X_OK) == 0) return "/run/qelutils";
  return "/dev/shm/qelutils";
}

int openObjectDir() {
  const std::string& dir = objectDir();
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Shared by every user, sticky so nobody removes another's files.
    const mode_t old = umask(0);
    // The result is not needed: if another process made the folder first, the open below still
    // succeeds. With a umask of 022 the mode would shrink to 01755.
    mkdir(dir.c_str(), 01777);
    umask(old);
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) setLastErrorFromErrno();
  return fd;
}

}  // namespace

const std::string& objectDir() {
  static const std::string dir = chooseObjectDir();
  return dir;
}

int objectDirFd() {
  // A failed open is kept too, so later calls do not retry.
  static const int fd = openObjectDir();
  if (fd < 0) SetLastError(ERROR_PATH_NOT_FOUND);
  return fd;
}

const std::string& commonAppdataDir() {
  static const std::string dir = [] {
    const char* set = secure_getenv("QEL_COMMON_APPDATA");
    return std::string(set != nullptr && *set != '\0' ? set : "/var/lib");
  }();
  return dir;
}

}  // namespace win32::detail
