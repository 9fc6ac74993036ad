#include "src/platform/base/settings.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"

namespace win32::detail {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool acceptableAt(const std::string& path, bool shared) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && folderAcceptable(info, shared);
}

// Makes a folder with exactly `mode`, whatever the umask.
void makeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) return;
  const int fd = open(path.c_str(), kFolderFlags);
  if (fd < 0) return;
  fchmod(fd, mode);
  close(fd);
}

const ObjectDirChoice& chosen() {
  static const ObjectDirChoice choice = [] {
    const std::string own = "/dev/shm/qelutils-" + std::to_string(geteuid());
    return chooseObjectDir(secure_getenv("QEL_OBJECT_DIR"), {"/run/qelutils", "/dev/shm/qelutils"},
                           own);
  }();
  return choice;
}

int openObjectDir() {
  const ObjectDirChoice& choice = chosen();
  int fd = open(choice.path.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT) {
    // A setting's folder is shared as the caller wishes, sticky so nobody removes another's
    // files; the caller's own folder is for the caller alone.
    const bool own = !choice.shared && secure_getenv("QEL_OBJECT_DIR") == nullptr;
    makeFolder(choice.path, own ? 0700 : 01777);
    fd = open(choice.path.c_str(), kFolderFlags);
  }
  if (fd < 0) {
    setLastErrorFromErrno();
    return -1;
  }
  // What was opened is what counts: the name may have changed since it was looked at.
  struct stat info;
  if (fstat(fd, &info) != 0 || !folderAcceptable(info, choice.shared) ||
      (choice.shared && info.st_uid != 0)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

}  // namespace

bool folderAcceptable(const struct stat& info, bool shared) {
  if (!S_ISDIR(info.st_mode)) return false;
  const mode_t mode = info.st_mode & 07777;
  if (shared) return info.st_uid == 0 && mode == 01777;
  if (info.st_uid != 0 && info.st_uid != geteuid()) return false;
  return (mode & (S_IWGRP | S_IWOTH)) == 0 || (mode & S_ISVTX) != 0;
}

ObjectDirChoice chooseObjectDir(const char* setting, const std::vector<std::string>& shared,
                                const std::string& own) {
  if (setting != nullptr && *setting != '\0') return {setting, false};
  for (const std::string& path : shared) {
    if (acceptableAt(path, true) && access(path.c_str(), W_OK | X_OK) == 0) return {path, true};
  }
  if (geteuid() == 0) {
    // Only root may make the shared folder: one made by anybody else would be theirs.
    for (const std::string& path : shared) {
      struct stat info;
      if (lstat(path.c_str(), &info) == 0) continue;
      makeFolder(path, 01777);
      makeFolder(path + "/locks", 01777);
      if (acceptableAt(path, true)) return {path, true};
    }
  }
  return {own, false};
}

const std::string& objectDir() { return chosen().path; }

bool objectDirShared() { return chosen().shared; }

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
  // Only success is kept: a process that once ran out of descriptors tries again later.
  static std::atomic<int> cached{-1};
  int fd = cached.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  fd = openObjectDir();
  if (fd < 0) return -1;
  int expected = -1;
  if (!cached.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
    close(fd);  // another thread won
    return expected;
  }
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

namespace win32::detail {

const std::string& registryRoot() {
  static const std::string root = [] {
    const char* set = secure_getenv("QEL_REGISTRY_ROOT");
    return std::string(set != nullptr && *set != '\0' ? set : "/var/lib/qelutils/registry");
  }();
  return root;
}

}  // namespace win32::detail
