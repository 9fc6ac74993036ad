#include "src/platform/objects/object_files.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/base/ofd_locks.h"
#include "src/platform/objects/named_object.h"

namespace win32::detail {
namespace {

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

std::size_t recordMapBytes() {
  const std::size_t page = pageSize();
  return (sizeof(SharedRecord) + page - 1) / page * page;
}

bool setLock(int fd, short type, off_t start, off_t length) {
  return ofdLock(fd, F_OFD_SETLK, type, start, length);
}

off_t otherLockIn(int fd, off_t start, off_t length) {
  const off_t at = ofdLockHeldAt(fd, start, length);
  return at < 0 ? -1 : at;
}

std::uint32_t countLocks(int fd, off_t start, off_t length) {
  if (length <= 0) return 0;
  const off_t found = otherLockIn(fd, start, length);
  if (found < start || found >= start + length) return 0;
  return 1 + countLocks(fd, start, found - start) +
         countLocks(fd, found + 1, start + length - found - 1);
}

bool anyOtherHolder(int fd) { return otherLockIn(fd, kSlotBase, kHolderSlots) >= 0; }

// Takes the gate byte, waiting at most `limit` (measured on the monotonic clock) for another
// joiner or leaver.
bool takeGate(int fd, std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (setLock(fd, F_WRLCK, kGateByte, 1)) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      setLastErrorFromErrno();
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  SetLastError(ERROR_TIMEOUT);
  return false;
}

void dropGate(int fd) { setLock(fd, F_UNLCK, kGateByte, 1); }

// Sizes an object file and reserves the space of what is mapped from it (the record and the
// data), so that a full folder fails here with ERROR_DISK_FULL rather than with SIGBUS on the
// first touch of a page. The gap between them stays a hole.
bool sizeAndReserve(int fd, std::uint64_t mappingSize) {
  int error = ftruncate(fd, static_cast<off_t>(kDataOffset + mappingSize)) == 0 ? 0 : errno;
  if (error == 0) error = posix_fallocate(fd, 0, static_cast<off_t>(recordMapBytes()));
  if (error == 0 && mappingSize > 0) {
    error = posix_fallocate(fd, static_cast<off_t>(kDataOffset), static_cast<off_t>(mappingSize));
  }
  if (error != 0) setLastErrorFromErrno(error);
  return error == 0;
}

// True when the file holds an object record's magic or nothing at all: the only files the
// layer renews or removes, so that it never truncates or writes a file it did not make.
bool ownRecordOrEmpty(int fd, const struct stat& st) {
  if (st.st_size == 0) return true;
  std::uint32_t magic = 0;
  return pread(fd, &magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
         magic == kObjectMagic;
}

bool sameFile(int dirFd, const std::string& fileName, const struct stat& st) {
  struct stat now {};
  return fstatat(dirFd, fileName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

std::string temporaryName() {
  static std::atomic<std::uint32_t> counter{0};
  // Unguessable, so nobody can plant a file under the name first. No thread_local engine: the
  // library's thread-local block must stay small enough to be loaded with dlopen.
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char text[96];
  std::snprintf(text, sizeof text, ".new.%d.%u.%016llx", static_cast<int>(getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(random));
  return text;
}

// Files a creator left under its temporary name are garbage once that process is gone (and a
// while has passed: a process of another pid namespace may look gone). Only its owner or root
// may remove one in the sticky folder.
namespace {

constexpr auto kUnfinishedAge = std::chrono::seconds(5);

}  // namespace

bool isUnfinished(const char* fileName, pid_t& pid) {
  unsigned long number = 0;
  int used = 0;
  if (std::sscanf(fileName, ".new.%lu.%n", &number, &used) != 1 || used == 0) return false;
  pid = static_cast<pid_t>(number);
  return pid > 0;
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

void forEachEntry(int dirFd, const std::function<void(const char*)>& visit) {
  const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    close(listFd);
    return;
  }
  while (const dirent* entry = readdir(dir)) visit(entry->d_name);
  closedir(dir);
}

std::size_t sweepUnfinished(int dirFd) {
  std::vector<std::string> names;
  forEachEntry(dirFd, [&](const char* name) {
    pid_t pid = 0;
    if (isUnfinished(name, pid) && processGone(pid)) names.emplace_back(name);
  });
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (now - changed < kUnfinishedAge) continue;
    if (unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace win32::detail
