#include "src/platform/settings.h"

#include <cstdlib>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/last_error.h"
#include "src/platform/registry.h"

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

const std::string& brokerSocketPath() {
  static const std::string path = [] {
    const char* set = secure_getenv("QEL_BROKER_SOCKET");
    return std::string(set != nullptr && *set != '\0' ? set : "/run/qel-broker/broker.sock");
  }();
  return path;
}

unsigned brokerUid() {
  static const unsigned uid = [] {
    const char* set = secure_getenv("QEL_BROKER_UID");
    if (set == nullptr || *set == '\0') return 0u;
    char* end = nullptr;
    const unsigned long value = std::strtoul(set, &end, 10);
    // A setting that is not a plain uid keeps the safe default: root.
    return *end == '\0' && value < 0xFFFFFFFFul ? static_cast<unsigned>(value) : 0u;
  }();
  return uid;
}

int objectDirFd() {
  static const int fd = openObjectDir();
  if (fd < 0) SetLastError(ERROR_PATH_NOT_FOUND);
  return fd;
}

}  // namespace win32::detail

namespace win32::detail {

const std::string& registryRoot() {
  static const std::string root = [] {
    const char* set = secure_getenv("QEL_REGISTRY_ROOT");
    return std::string(set != nullptr && *set != '\0' ? set : "/var/lib/qelutils/registry");
  }();
  return root;
}

}  // namespace win32::detail
