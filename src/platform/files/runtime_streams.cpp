#include "src/platform/files/runtime_streams.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/files/files.h"

namespace win32::detail {
namespace {

// What openOsfHandle gave each descriptor, with the file it was then, so that a descriptor
// number reused for another file does not inherit flags.
struct GivenFlags {
  dev_t device;
  ino_t inode;
  int flags;
};

struct FlagTable {
  std::mutex lock;
  std::map<int, GivenFlags> byFd;
};

FlagTable& flagTable() {
  static auto* table = new FlagTable;
  return *table;
}

}  // namespace

int openOsfHandle(HANDLE file, int flags) {
  int fd = -1;
  int shareFd = -1;
  DWORD access = 0;
  if (fileDescriptorOf(file, nullptr) < 0) {
    errno = EBADF;
    return -1;
  }
  if ((flags & kRuntimeAppend) != 0) {
    const int current = fcntl(fileDescriptorOf(file, nullptr), F_GETFL);
    if (current < 0 || fcntl(fileDescriptorOf(file, nullptr), F_SETFL, current | O_APPEND) != 0) {
      return -1;
    }
  }
  if (!releaseFileHandle(file, fd, access, shareFd)) {
    errno = EBADF;
    return -1;
  }
  // The stream's descriptor stands for the whole open; the companion's locks (if the opener had
  // any) go with their descriptor here, since a stream closes only its own descriptor.
  if (shareFd >= 0) ::close(shareFd);
  struct stat info;
  if (fstat(fd, &info) == 0) {
    FlagTable& table = flagTable();
    std::lock_guard hold(table.lock);
    table.byFd[fd] = GivenFlags{info.st_dev, info.st_ino, flags};
  }
  return fd;
}

int osfHandleFlags(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  FlagTable& table = flagTable();
  std::lock_guard hold(table.lock);
  const auto found = table.byFd.find(fd);
  if (found == table.byFd.end() || found->second.device != info.st_dev ||
      found->second.inode != info.st_ino) {
    return 0;
  }
  return found->second.flags;
}

std::FILE* wideFdopen(int fd, const WCHAR* mode) {
  std::string narrow;
  for (const WCHAR* c = mode; c != nullptr && *c != u'\0'; ++c) {
    // Mode letters are ASCII; anything else cannot be a valid mode.
    if (*c > 0x7F) {
      errno = EINVAL;
      return nullptr;
    }
    // "t" and the runtime's "ccs=" style extras mean nothing to this system's streams.
    if (*c != u't') narrow += static_cast<char>(*c);
  }
  if (mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return fdopen(fd, narrow.c_str());
}

void closeRuntimeDescriptor(int fd) { ::close(fd); }

}  // namespace win32::detail
