#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/settings.h"
#include "src/platform/objects/named_object.h"
#include "src/platform/objects/object_files.h"

namespace win32::detail {
namespace {

const char* kindText(std::uint32_t kind) {
  switch (kind) {
    case static_cast<std::uint32_t>(ObjectKind::Mutex):
      return "mutex";
    case static_cast<std::uint32_t>(ObjectKind::Event):
      return "event";
    case static_cast<std::uint32_t>(ObjectKind::Semaphore):
      return "semaphore";
    case static_cast<std::uint32_t>(ObjectKind::Mapping):
      return "mapping";
    default:
      return "invalid";
  }
}

}  // namespace

std::vector<ObjectListing> listSharedObjects() {
  std::vector<ObjectListing> result;
  const int dirFd = objectDirFd();
  if (dirFd < 0) return result;
  std::vector<std::string> names;
  forEachEntry(dirFd, [&](const char* name) { names.emplace_back(name); });
  for (const std::string& fileName : names) {
    pid_t creator = 0;
    if (isUnfinished(fileName.c_str(), creator)) {
      // Being made right now, or left by a creator that died.
      result.push_back({fileName, processGone(creator) ? "unfinished" : "being made", 0});
      continue;
    }
    if (fileName.rfind("obj.", 0) != 0) continue;
    // What the file name says, never what the file says: anybody may write the file. A digest
    // shows the stored name only when that name gives this file name.
    ObjectListing item{fileName.substr(4), "invalid", 0};
    std::string decoded;
    if (decodeObjectFileName(fileName, decoded)) item.name = decoded;
    const int fd = openat(dirFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      result.push_back(std::move(item));
      continue;
    }
    struct stat st {};
    SharedRecord rec{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        pread(fd, &rec, sizeof rec, 0) == static_cast<ssize_t>(sizeof rec)) {
      if (rec.magic == kObjectMagic && rec.version == kObjectVersion) {
        item.kind = kindText(rec.kind);
        if (fileName.rfind("obj.~", 0) == 0 && rec.nameLength <= kStoredNameBytes) {
          const std::string stored(rec.name, rec.nameLength);
          if (objectFileName(stored) == fileName) item.name = stored;
        }
      }
      item.holders = countLocks(fd, kSlotBase, kHolderSlots);
    }
    close(fd);
    result.push_back(std::move(item));
  }
  return result;
}

std::size_t cleanSharedObjects() {
  const int dirFd = objectDirFd();
  if (dirFd < 0) return 0;
  std::size_t removed = sweepUnfinished(dirFd);
  std::vector<std::string> names;
  forEachEntry(dirFd, [&](const char* name) {
    if (std::strncmp(name, "obj.", 4) == 0) names.emplace_back(name);
  });
  for (const std::string& name : names) {
    const int fd = openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Under its gate, taken once without waiting: nobody joins while it is looked at.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        setLock(fd, F_WRLCK, kGateByte, 1)) {
      if (!anyOtherHolder(fd) && ownRecordOrEmpty(fd, st) && sameFile(dirFd, name, st) &&
          unlinkat(dirFd, name.c_str(), 0) == 0) {
        ++removed;
      }
      dropGate(fd);
    }
    close(fd);
  }
  return removed;
}

}  // namespace win32::detail
