#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/ofd_locks.h"
#include "src/platform/base/settings.h"
#include "src/platform/files/share_modes.h"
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
    // Not a file the layer made: a link, a pipe, a hard link or a file without the record.
    struct stat entry {};
    if (fstatat(dirFd, fileName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(entry.st_mode) || entry.st_nlink != 1)) {
      item.kind = "planted";
      result.push_back(std::move(item));
      continue;
    }
    const int fd = openat(dirFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      result.push_back(std::move(item));
      continue;
    }
    struct stat st {};
    SharedRecord rec{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && !ownRecordOrEmpty(fd, st)) {
      item.kind = "planted";
      item.holders = ofdLockHeldAt(fd, 0, 0) == kNoLockHeld ? 0 : 1;
    } else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               pread(fd, &rec, sizeof rec, 0) == static_cast<ssize_t>(sizeof rec)) {
      if (rec.magic == kObjectMagic && rec.version != kObjectVersion) {
        // Made by another version of the library, whose record this one does not read.
        item.kind = "version " + std::to_string(rec.version);
      } else if (rec.magic == kObjectMagic) {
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
  // The share-mode companions: one nobody holds carries no registration.
  for (CompanionListing& c : listCompanions()) {
    result.push_back({"locks/" + c.name, "companion", c.held ? 1u : 0u});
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
    // A plant under an object's name (a link, a pipe, a hard link): only its name goes, where
    // the caller may remove it; nothing it points at is touched.
    struct stat entry {};
    if (fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode) &&
        (!S_ISREG(entry.st_mode) || entry.st_nlink != 1)) {
      removed += unlinkat(dirFd, name.c_str(), 0) == 0 ? 1 : 0;
      continue;
    }
    int fd = openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A regular file without the record's magic: removed (never written or cut) once nobody
    // holds a lock anywhere in it.
    struct stat planted {};
    if (fstat(fd, &planted) == 0 && S_ISREG(planted.st_mode) && planted.st_nlink == 1 &&
        !ownRecordOrEmpty(fd, planted)) {
      if (ofdLockHeldAt(fd, 0, 0) == kNoLockHeld && sameFile(dirFd, name, planted) &&
          unlinkat(dirFd, name.c_str(), 0) == 0) {
        ++removed;
      }
      close(fd);
      continue;
    }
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
  return removed + cleanCompanions();
}

}  // namespace win32::detail
