#include "src/platform/files/share_modes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <time.h>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/base/ofd_locks.h"
#include "src/platform/base/settings.h"

namespace win32::detail {
namespace {

// Byte offsets in a companion file. Holders keep read locks on the bytes that describe them;
// the gate is write-locked by whoever is checking or changing the holders. The order puts the
// bytes that common openers hold next to each other, so that few calls set them.
constexpr off_t kAccessWrite = 0;
constexpr off_t kDenyRead = 1;
constexpr off_t kGate = 2;
constexpr off_t kAccessRead = 3;
constexpr off_t kDenyWrite = 4;
constexpr off_t kDenyDelete = 5;
constexpr off_t kStateBytes = 6;  // [0, 6): the gate and the holder bytes
// Byte 6 meant "in use" to the first layout; it is read-locked with the delete range below,
// and means nothing more.
constexpr off_t kOldInUse = 6;
// The delete range: each holder with DELETE access write-locks one byte of its own in it, and
// every holder that denies delete read-locks all of it (with byte 6 and its state bytes, in the
// same call), so that either finds the other by a lock that fails, at no extra call.
constexpr off_t kDeleteRange = 7;
constexpr off_t kDeleteBytes = off_t{1} << 16;
// Read-locked by every descriptor of the companion for as long as it is open, so that nobody
// removes a companion that a process keeps for its next opener.
constexpr off_t kInUse = kDeleteRange + kDeleteBytes;
// [0, kInUse): every byte a registration holds, let go in one call.
constexpr off_t kRegistration = kInUse;

// How long an opener waits for another opener's check to finish before giving up.
constexpr auto kGateWait = std::chrono::seconds(5);
// How often an opener retries when the companion file changes under it.
constexpr int kAttempts = 64;
// Companion descriptors a process keeps after their handles closed, for the next opener.
constexpr std::size_t kParkedMax = 16;
// A companion nobody holds goes once it is this old: its file was deleted without the layer,
// or nobody opened it for a while (a companion in use is held or kept, and so never old).
constexpr time_t kCompanionAge = 60;
// Entries of the lock folder that one new companion pays for looking at.
constexpr int kSweepEntries = 16;

int lockFolderOpen() {
  const int objects = objectDirFd();
  if (objects < 0) return -1;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(objects, "locks", flags);
  // In a shared folder only root makes it: one made by anybody else would be theirs (the
  // package's tmpfiles entry makes it at boot).
  if (fd < 0 && errno == ENOENT && (!objectDirShared() || geteuid() == 0)) {
    // Shared by every user and sticky, so nobody removes another's companion files.
    if (mkdirat(objects, "locks", 01777) == 0) {
      fd = openat(objects, "locks", flags);
      if (fd >= 0) fchmod(fd, 01777);  // the umask must not narrow it
    } else if (errno == EEXIST) {
      fd = openat(objects, "locks", flags);
    }
  }
  if (fd < 0) {
    setLastErrorFromErrno();
    struct stat info;
    if (fstatat(objects, "locks", &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_CANTOPEN);  // a link or file planted in its place
    }
    return -1;
  }
  // Whoever owns the lock folder may remove any companion in it, and with it the holders'
  // registrations: it must be root's (or, in a private folder, the caller's).
  struct stat info;
  if (fstat(fd, &info) != 0 || !folderAcceptable(info, objectDirShared())) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

// The lock folder's descriptor, kept once opened; everything in it is opened relative to it.
// A failure is not kept: a process that once ran out of descriptors tries again next time.
int lockFolder() {
  static std::atomic<int> cached{-1};
  int fd = cached.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  fd = lockFolderOpen();
  if (fd < 0) return -1;
  int expected = -1;
  if (!cached.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
    ::close(fd);  // another thread won
    return expected;
  }
  return fd;
}

bool lockRange(int fd, int command, short type, off_t start, off_t length) {
  return ofdLock(fd, command, type, start, length);
}

// True when another open file description holds a lock anywhere in [start, start + length).
bool heldByOthers(int fd, off_t start, off_t length) {
  return ofdLockHeldAt(fd, start, length) != kNoLockHeld;  // a failed query counts as held
}

void pause(int round) {
  // Short at first (another opener's check takes microseconds), then a few milliseconds.
  const long nanoseconds = round < 10 ? 20'000L : (round < 40 ? 200'000L : 2'000'000L);
  const timespec delay{0, nanoseconds};
  nanosleep(&delay, nullptr);
}

// Takes the gate; false when others kept it past the bound.
bool takeGate(int fd) {
  if (lockRange(fd, F_OFD_SETLK, F_WRLCK, kGate, 1)) return true;
  const auto deadline = std::chrono::steady_clock::now() + kGateWait;
  for (int round = 0;; ++round) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pause(round);
    if (lockRange(fd, F_OFD_SETLK, F_WRLCK, kGate, 1)) return true;
  }
}

void dropGate(int fd) { lockRange(fd, F_OFD_SETLK, F_UNLCK, kGate, 1); }

// True when `name` in the lock folder still names the regular file open as `opened`.
bool stillLinked(int folder, const char* name, const struct stat& opened) {
  struct stat now;
  if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(now.st_mode) && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

// Removes something other than a regular file from the companion's place (a planted link or
// pipe); possible for its owner, the folder's owner and root. True when it went.
bool removeForeign(int folder, const char* name) {
  struct stat info;
  return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode) &&
         !S_ISDIR(info.st_mode) && unlinkat(folder, name, 0) == 0;
}

// Whether the user `uid` may open `file` at all, judged from its owner, group and mode bits: the
// owner always may (it can change the mode), root always may, anyone else through the bits of
// the group or of others. The user's groups are its passwd entry's, plus `gid` (the group its
// companion was made with, which is the maker's).
bool userMayOpen(uid_t uid, gid_t gid, const struct stat& file) {
  if (uid == 0 || uid == file.st_uid) return true;
  bool member = gid == file.st_gid;
  if (!member) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(4096);
    if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr) {
      int count = 64;
      std::vector<gid_t> groups(static_cast<std::size_t>(count));
      if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 64) {
        groups.resize(static_cast<std::size_t>(count));
        getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
      }
      for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i) {
        member = member || groups[static_cast<std::size_t>(i)] == file.st_gid;
      }
    }
  }
  return (file.st_mode & (member ? 0060 : 0006)) != 0;
}

// Whether holders may trust a companion with their registrations: anybody who may unlink it
// could let the next opener past them. In the sticky lock folder that is its owner (and root),
// so, with one link, it must be root's, the caller's, the owner's of the file it guards, or,
// for an opener other than root, that of a user who may open the file too (a sharer, who could
// write the file as well). Root, which may replace any companion nobody holds, takes none of a
// sharer's.
bool trustedCompanion(const struct stat& info, const struct stat& file) {
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
  if (info.st_uid == 0 || info.st_uid == file.st_uid) return true;  // no system call
  const uid_t self = geteuid();
  return info.st_uid == self || (self != 0 && userMayOpen(info.st_uid, info.st_gid, file));
}

// Removes an untrusted companion, where the caller may (root, the folder's owner): when nobody
// holds it, or, for root, whenever its owner could not open the file: registrations of users
// who may not open the file guard nothing. True when it went; `fd` is closed either way.
bool replaceUntrusted(int folder, const char* name, int fd, const struct stat& info,
                      const struct stat& file) {
  bool removed = false;
  const bool unheld = lockRange(fd, F_OFD_SETLK, F_WRLCK, 0, 0);
  const bool intruder = !unheld && geteuid() == 0 && !userMayOpen(info.st_uid, info.st_gid, file);
  if ((unheld || intruder) && stillLinked(folder, name, info)) {
    removed = unlinkat(folder, name, 0) == 0;
  }
  ::close(fd);
  return removed;
}

// Removes the companion `name` when it is a regular file with one link in which nobody holds
// anything, made at least `minAge` seconds ago, and the caller may remove it (its owner, root).
// True when it went.
bool removeUnheld(int folder, const char* name, time_t minAge) {
  struct stat info;
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (geteuid() != 0 && info.st_uid != geteuid()) return false;
  if (!S_ISREG(info.st_mode)) return !S_ISDIR(info.st_mode) && unlinkat(folder, name, 0) == 0;
  // A companion being made sits under a temporary name until it is renamed into place: only
  // one left old by a maker that died is garbage.
  if (std::strncmp(name, "share-~", 7) == 0) minAge = std::max<time_t>(minAge, kCompanionAge);
  if (minAge > 0 && time(nullptr) - info.st_mtim.tv_sec < minAge) return false;
  const int fd = openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // Holding the whole file, nobody can register; an opener that opened it by name meanwhile
  // sees that it is no longer linked once it holds the gate, and starts again.
  struct stat opened;
  const bool removed = lockRange(fd, F_OFD_SETLK, F_WRLCK, 0, 0) && fstat(fd, &opened) == 0 &&
                       opened.st_nlink == 1 && stillLinked(folder, name, opened) &&
                       unlinkat(folder, name, 0) == 0;
  ::close(fd);
  return removed;
}

bool isCompanionName(const char* name) { return std::strncmp(name, "share-", 6) == 0; }

// Looks at the next few entries of the lock folder (from where this process stopped last
// time) and removes old companions nobody holds, so that the folder stays proportional to the
// files in use. Skipped while another thread of the process is at it.
void sweepCompanions(int folder) {
  static std::mutex lock;
  static DIR* listing = nullptr;
  std::unique_lock guard(lock, std::try_to_lock);
  if (!guard.owns_lock()) return;
  if (listing == nullptr) {
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    listing = fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      return;
    }
  }
  for (int seen = 0; seen < kSweepEntries; ++seen) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      rewinddir(listing);  // around again next time
      return;
    }
    if (isCompanionName(entry->d_name)) removeUnheld(folder, entry->d_name, kCompanionAge);
  }
}

// Makes the companion `name` with mode 0666 (whatever the umask) under a name of its own first,
// then renames it into place, so that no other user's opener ever finds it with a narrower
// mode; its descriptor, or -1 with errno (EEXIST: another opener made it first).
int makeCompanion(int folder, const char* name, int flags) {
  static std::atomic<unsigned> made{0};
  char temporary[64];
  std::snprintf(temporary, sizeof temporary, "share-~%ld-%u-%lx", static_cast<long>(getpid()),
                made.fetch_add(1, std::memory_order_relaxed),
                static_cast<unsigned long>(time(nullptr)));
  const int fd = openat(folder, temporary, flags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  int error = 0;
  if (fchmod(fd, 0666) != 0) {
    error = errno;
  } else if (renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) != 0) {
    error = errno;
    // A file system without RENAME_NOREPLACE: a link does not replace either.
    if ((error == EINVAL || error == ENOSYS) && linkat(folder, temporary, folder, name, 0) == 0) {
      error = 0;
    }
    unlinkat(folder, temporary, 0);
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Opens the companion file, creating it when missing; false with the last error set. Never
// follows a link and accepts only a regular file that `trustedCompanion` accepts: every user
// can write the folder.
bool openCompanion(int folder, const char* name, const struct stat& file, int& fd,
                   struct stat& info) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Mostly the companion is there, kept from earlier openers. Opening an existing file
    // without O_CREAT also works where protected_regular refuses O_CREAT on another user's
    // file in a sticky folder.
    fd = openat(folder, name, flags);
    if (fd < 0 && errno == ENOENT) {
      fd = makeCompanion(folder, name, flags);
      if (fd >= 0) {
        sweepCompanions(folder);  // the folder grows: a few old ones go
      } else if (errno == EEXIST || errno == ENOENT) {
        continue;  // made in between, or its temporary name removed from outside meanwhile
      }
    }
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP && removeForeign(folder, name)) continue;
      // Just made by another user, before it widened the mode: try again shortly.
      if (error == EACCES && attempt < 8) {
        pause(attempt);
        continue;
      }
      setLastErrorFromErrno(error);
      if (error == ELOOP || error == EACCES) SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    }
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      if (trustedCompanion(info, file)) return true;
      // Planted by someone who could remove it under our holders.
      if (replaceUntrusted(folder, name, fd, info, file)) {
        fd = -1;
        continue;
      }
      fd = -1;
      break;
    }
    ::close(fd);
    fd = -1;
    if (!removeForeign(folder, name)) break;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

// Removes the companion file when nobody but the caller holds anything in it, then closes it.
void closeCompanion(int folder, const char* name, int fd) {
  struct stat info;
  // Its own in-use byte goes first: two closers that each still held theirs while looking
  // would each see the other and both leave the file behind.
  lockRange(fd, F_OFD_SETLK, F_UNLCK, 0, 0);
  if (lockRange(fd, F_OFD_SETLK, F_WRLCK, 0, 0) && fstat(fd, &info) == 0 &&
      stillLinked(folder, name, info)) {
    // Holding the whole file, nobody can register; openers that opened it by name see that
    // it is no longer linked once they hold the gate and start again.
    unlinkat(folder, name, 0);
  }
  ::close(fd);
}

// Companion descriptors kept after their handles closed: reopening a file then costs a few
// lock calls instead of creating and removing a companion file. Each keeps its in-use byte,
// so nobody removes the file meanwhile; they are cleaned up when pushed out and at exit.
struct Parked {
  dev_t device;
  ino_t inode;
  int fd;
};

class ParkedCompanions {
 public:
  ParkedCompanions() {
    pthread_atfork([] { instance().lock_.lock(); }, [] { instance().lock_.unlock(); },
                   [] { instance().afterFork(); });
    std::atexit([] { instance().clear(); });
  }

  static ParkedCompanions& instance() {
    // Never destroyed: handles may close during other static destructors.
    static ParkedCompanions* parked = new ParkedCompanions;
    return *parked;
  }

  // The parked descriptor of (device, inode), now owned by the caller, or -1; `heldHere` says
  // whether a handle of this process holds the file now.
  int take(dev_t device, ino_t inode, bool& heldHere) {
    std::lock_guard guard(lock_);
    heldHere = false;
    for (const Held& h : held_) heldHere = heldHere || (h.device == device && h.inode == inode);
    return takeLocked(device, inode);
  }
  int take(dev_t device, ino_t inode) {
    std::lock_guard guard(lock_);
    return takeLocked(device, inode);
  }

  // Counts the handles of this process that hold (device, inode), by `change` (+1 or -1).
  void countHolder(dev_t device, ino_t inode, int change) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (held_[i].device == device && held_[i].inode == inode) {
        held_[i].count += change;
        if (held_[i].count <= 0) held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
    if (change > 0) held_.push_back({device, inode, change});
  }

 private:
  int takeLocked(dev_t device, ino_t inode) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].device == device && entries_[i].inode == inode) {
        const int fd = entries_[i].fd;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        return fd;
      }
    }
    return -1;
  }

 public:
  // Keeps a descriptor that holds nothing but its in-use byte.
  void park(dev_t device, ino_t inode, int fd) {
    Parked out{0, 0, -1};
    {
      std::lock_guard guard(lock_);
      bool known = false;
      for (const Parked& p : entries_) known = known || (p.device == device && p.inode == inode);
      if (known) {
        out = {device, inode, fd};  // one parked descriptor per file is enough
      } else {
        if (entries_.size() >= kParkedMax) {
          out = entries_.front();  // the oldest
          entries_.erase(entries_.begin());
        }
        entries_.push_back({device, inode, fd});
      }
    }
    if (out.fd >= 0) cleanUp(out);
  }

  // Lets every parked companion go.
  void clear() {
    std::vector<Parked> all;
    {
      std::lock_guard guard(lock_);
      all.swap(entries_);
    }
    for (const Parked& p : all) cleanUp(p);
  }

  // Counts forks: a descriptor inherited from the parent shares its locks with it.
  unsigned generation() const { return generation_.load(std::memory_order_relaxed); }

 private:
  // The companion file stays for the next process that opens its file: making and removing it
  // each time would cost more than the file does. Companions of files that went are removed
  // when their last handle closes (see release).
  static void cleanUp(const Parked& p) { ::close(p.fd); }

  struct Held {
    dev_t device;
    ino_t inode;
    int count;
  };

  // In a forked child the parked descriptors share their locks with the parent's: let them
  // go without touching the locks.
  void afterFork() {
    for (const Parked& p : entries_) ::close(p.fd);
    entries_.clear();
    held_.clear();  // the inherited handles' locks are the parent's
    generation_.fetch_add(1, std::memory_order_relaxed);
    lock_.unlock();
  }

 public:
  // Registrations that several handles of this process share: handles with one access and
  // share mode that does not conflict with itself need no lock of their own, since whoever
  // the first of them let in or kept out is let in or kept out by the next one alike.
  // The descriptor of the live registration of (device, inode, mode) made in this process
  // generation, now shared by one handle more, or -1.
  int join(dev_t device, ino_t inode, unsigned mode) {
    std::lock_guard guard(lock_);
    const unsigned generation = generation_.load(std::memory_order_relaxed);
    for (Joint& j : joints_) {
      if (j.device == device && j.inode == inode && j.mode == mode && j.generation == generation) {
        ++j.handles;
        return j.fd;
      }
    }
    return -1;
  }
  // Offers a registration just made to the next handles of the same mode.
  void share(dev_t device, ino_t inode, unsigned mode, int fd) {
    std::lock_guard guard(lock_);
    joints_.push_back({device, inode, mode, fd, 1, generation_.load(std::memory_order_relaxed)});
  }
  // One handle less on the registration `fd` of (device, inode, mode); true when it was the
  // last, whose descriptor the caller now owns.
  bool leave(dev_t device, ino_t inode, unsigned mode, int fd) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < joints_.size(); ++i) {
      Joint& j = joints_[i];
      if (j.device == device && j.inode == inode && j.mode == mode && j.fd == fd) {
        if (--j.handles > 0) return false;
        joints_.erase(joints_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return true;  // not shared (anymore): the caller's own
  }

 private:
  struct Joint {
    dev_t device;
    ino_t inode;
    unsigned mode;
    int fd;
    int handles;
    unsigned generation;  // a forked child's handles still let go of theirs, without unlocking
  };

  std::mutex lock_;
  std::vector<Parked> entries_;
  std::vector<Held> held_;
  std::vector<Joint> joints_;
  std::atomic<unsigned> generation_{0};
};

// Which bytes a registration holds: its state bytes, whether it denies delete (the delete
// range) and whether it has DELETE access (a byte of its own in that range).
struct Registration {
  bool state[kStateBytes] = {};
  bool denyDelete = false;
  bool deletes = false;
};

// A byte of the delete range for this holder: a fresh one each call, so that two holders
// meet rarely and a retry finds another.
off_t deleteByte() {
  static std::atomic<unsigned> counter{0};
  unsigned x = static_cast<unsigned>(getpid()) * 2654435761u +
               counter.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return kDeleteRange + static_cast<off_t>(x % static_cast<unsigned>(kDeleteBytes));
}

// Sets this opener's bytes, starting from the gate (and perhaps every state byte) held for
// writing: read locks on its state bytes, joined in one call with the delete range when it
// denies delete (which fails while a holder with DELETE access is in) and with the in-use byte
// when `inUse` asks for it; a byte of its own in the delete range for DELETE access (which
// fails while a holder denies delete); then unlocks the rest, gate last. False when a lock
// failed: a conflict, or the kernel refused.
bool setHolderBytes(int fd, const Registration& r, bool inUse) {
  // The read-locked spans, in order: state bytes, [6, kInUse) when denying delete, kInUse.
  off_t spans[kStateBytes + 2][2];
  int count = 0;
  const auto add = [&](off_t start, off_t end) {
    if (count > 0 && spans[count - 1][1] == start) {
      spans[count - 1][1] = end;
    } else {
      spans[count][0] = start;
      spans[count][1] = end;
      ++count;
    }
  };
  for (off_t b = 0; b < kStateBytes; ++b) {
    if (r.state[b]) add(b, b + 1);
  }
  if (r.denyDelete) add(kOldInUse, kInUse);
  if (inUse) add(kInUse, kInUse + 1);
  for (int i = 0; i < count; ++i) {
    if (!lockRange(fd, F_OFD_SETLK, F_RDLCK, spans[i][0], spans[i][1] - spans[i][0])) {
      return false;
    }
  }
  if (r.deletes) {
    bool placed = false;
    for (int attempt = 0; attempt < 8 && !placed; ++attempt) {
      const off_t byte = deleteByte();
      placed = lockRange(fd, F_OFD_SETLK, F_WRLCK, byte, 1);
      if (!placed) {
        // Another holder's byte (try another), or a holder denying delete (a conflict).
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = byte;
        probe.l_len = 1;
        if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_WRLCK) return false;
      }
    }
    if (!placed) return false;
  }
  off_t gateRun = -1;
  off_t gateLength = 0;
  for (off_t b = 0; b < kStateBytes;) {
    if (r.state[b]) {
      ++b;
      continue;
    }
    off_t end = b;
    while (end + 1 < kStateBytes && !r.state[end + 1]) ++end;
    if (b <= kGate && kGate <= end) {
      gateRun = b;
      gateLength = end - b + 1;
    } else {
      lockRange(fd, F_OFD_SETLK, F_UNLCK, b, end - b + 1);
    }
    b = end + 1;
  }
  return lockRange(fd, F_OFD_SETLK, F_UNLCK, gateRun, gateLength);
}

// Drops a holder's bytes, keeping the in-use byte; false when the kernel refused.
bool dropHolderBytes(int fd) { return lockRange(fd, F_OFD_SETLK, F_UNLCK, 0, kRegistration); }

}  // namespace

CompanionName companionName(dev_t device, ino_t inode) {
  CompanionName name;
  std::snprintf(name.text, sizeof name.text, "share-%llx-%llx",
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
  return name;
}

DWORD ShareLock::acquire(const struct stat& file, DWORD access, DWORD shareMode) {
  release();
  const dev_t device = file.st_dev;
  const ino_t inode = file.st_ino;
  const uid_t owner = file.st_uid;
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0;
  const bool deletes = (access & DELETE) != 0;
  // Share modes concern only openers that read, write or delete.
  if (!reads && !writes && !deletes) return ERROR_SUCCESS;

  // A mode that does not conflict with itself joins a registration of the same mode that a
  // handle of this process holds: no system call.
  const bool selfCompatible = (!reads || (shareMode & FILE_SHARE_READ) != 0) &&
                              (!writes || (shareMode & FILE_SHARE_WRITE) != 0) &&
                              (!deletes || (shareMode & FILE_SHARE_DELETE) != 0);
  const unsigned mode =
      (reads ? 1u : 0u) | (writes ? 2u : 0u) | (deletes ? 4u : 0u) | (shareMode & 7u) << 3;
  if (selfCompatible) {
    const int joined = ParkedCompanions::instance().join(file.st_dev, file.st_ino, mode);
    if (joined >= 0) {
      ParkedCompanions::instance().countHolder(file.st_dev, file.st_ino, 1);
      fd_ = joined;
      device_ = file.st_dev;
      inode_ = file.st_ino;
      generation_ = ParkedCompanions::instance().generation();
      keepable_ = true;
      mode_ = mode;
      joined_ = true;
      return ERROR_SUCCESS;
    }
  }

  Registration hold;
  hold.state[kAccessRead] = reads;
  hold.state[kAccessWrite] = writes;
  hold.state[kDenyRead] = (shareMode & FILE_SHARE_READ) == 0;
  hold.state[kDenyWrite] = (shareMode & FILE_SHARE_WRITE) == 0;
  hold.state[kDenyDelete] = (shareMode & FILE_SHARE_DELETE) == 0;
  hold.denyDelete = hold.state[kDenyDelete];
  hold.deletes = deletes;
  // What a holder's bytes must not say for this opener to come in (the delete range answers
  // through the locks that set this opener's bytes).
  bool conflict[kStateBytes] = {};
  conflict[kDenyRead] = reads;
  conflict[kDenyWrite] = writes;
  conflict[kDenyDelete] = deletes;
  conflict[kAccessRead] = hold.state[kDenyRead];
  conflict[kAccessWrite] = hold.state[kDenyWrite];
  const int folder = lockFolder();
  if (folder < 0) return GetLastError();
  ParkedCompanions& parked = ParkedCompanions::instance();
  const unsigned generation = parked.generation();
  const CompanionName name = companionName(device, inode);
  bool heldHere = false;
  int fd = parked.take(device, inode, heldHere);
  bool alone = false;
  bool inUse = true;  // the descriptor holds its in-use byte
  // Only a companion that every opener of the file trusts is kept for reopening (a parked one
  // was): one of the caller's own would keep other users out for as long as it was kept.
  bool keepable = true;
  for (int attempt = 0;; ++attempt) {
    const bool fresh = fd < 0;
    struct stat info;
    if (fresh) {
      if (attempt >= kAttempts) return ERROR_SHARING_VIOLATION;
      if (!openCompanion(folder, name.text, file, fd, info)) return GetLastError();
      keepable = info.st_uid == 0 || info.st_uid == owner;
    }
    // Nobody holds anything: one lock gives the gate and answers the check. Else take the
    // gate alone and look at the holders' bytes; a file that this process holds already has
    // a holder, so there is no point in asking.
    alone = !heldHere && lockRange(fd, F_OFD_SETLK, F_WRLCK, 0, kStateBytes);
    if (!alone && !takeGate(fd)) {
      if (fresh) {
        ::close(fd);  // without its in-use byte it may not be kept
      } else {
        parked.park(device, inode, fd);
      }
      return ERROR_SHARING_VIOLATION;
    }
    // A fresh descriptor may have been removed by a closing holder since it was opened. A
    // parked one's in-use byte kept closers away, but someone outside the layer (an operator
    // clearing the folder) may still have removed it: one look at its link count tells.
    // A fresh one takes its in-use byte with its holder bytes below; until then the gate that
    // it holds keeps closers from removing it.
    if (fresh) {
      if (stillLinked(folder, name.text, info)) {
        inUse = false;
        break;
      }
    } else if (fstat(fd, &info) == 0 && info.st_nlink > 0) {
      break;
    }
    ::close(fd);
    fd = -1;
  }

  bool refused = false;
  if (!alone) {
    // One query for each run of bytes to look at; the gate, which nobody but this checker
    // holds now, may join two runs.
    for (off_t byte = 0; byte < kStateBytes && !refused;) {
      if (!conflict[byte]) {
        ++byte;
        continue;
      }
      off_t end = byte;  // the run's last byte to look at
      for (off_t next = byte + 1; next < kStateBytes && (conflict[next] || next == kGate); ++next) {
        if (conflict[next]) end = next;
      }
      refused = heldByOthers(fd, byte, end - byte + 1);
      byte = end + 1;
    }
  }
  if (refused || !setHolderBytes(fd, hold, !inUse)) {
    // Kept for the next opener only with its in-use byte.
    const bool keep = keepable && (inUse || lockRange(fd, F_OFD_SETLK, F_RDLCK, kInUse, 1));
    dropHolderBytes(fd);
    if (keep) {
      parked.park(device, inode, fd);
    } else {
      closeCompanion(folder, name.text, fd);
    }
    return ERROR_SHARING_VIOLATION;
  }
  parked.countHolder(device, inode, 1);
  fd_ = fd;
  device_ = device;
  inode_ = inode;
  generation_ = generation;
  keepable_ = keepable;
  mode_ = mode;
  joined_ = selfCompatible;
  if (joined_) parked.share(device, inode, mode, fd);
  return ERROR_SUCCESS;
}

void ShareLock::release(int file) {
  if (fd_ < 0) return;
  ParkedCompanions& parked = ParkedCompanions::instance();
  // Other handles still share the registration: they keep it.
  const bool last = !joined_ || parked.leave(device_, inode_, mode_, fd_);
  joined_ = false;
  if (generation_ != parked.generation()) {
    // Inherited over fork: the locks are the parent's too, so only let the descriptor go.
    if (last) ::close(fd_);
    fd_ = -1;
    return;
  }
  parked.countHolder(device_, inode_, -1);
  if (!last) {
    fd_ = -1;
    return;
  }
  // A companion is kept for the next opener only while its file is there.
  struct stat info;
  const bool gone = file >= 0 && fstat(file, &info) == 0 && info.st_nlink == 0;
  if (!keepable_ || gone) {
    // A descriptor of the same companion kept from an earlier handle would keep it in use.
    if (gone) {
      const int kept = parked.take(device_, inode_);
      if (kept >= 0) ::close(kept);
    }
    const int folder = lockFolder();
    if (folder >= 0) {
      closeCompanion(folder, companionName(device_, inode_).text, fd_);
    } else {
      ::close(fd_);
    }
  } else if (dropHolderBytes(fd_)) {
    parked.park(device_, inode_, fd_);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

int ShareLock::detach() {
  if (fd_ >= 0 && joined_ && !ParkedCompanions::instance().leave(device_, inode_, mode_, fd_)) {
    // Other handles keep the shared registration: the one given away is a copy of its own,
    // on a new descriptor of the same companion, so that either may go first.
    joined_ = false;
    const int shared = fd_;
    fd_ = -1;
    return copyRegistration(shared);
  }
  joined_ = false;
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int ShareLock::copyRegistration(int shared) const {
  const int folder = lockFolder();
  struct stat kept;
  struct stat named;
  if (folder < 0 || fstat(shared, &kept) != 0) return -1;
  const int fd = openat(folder, companionName(device_, inode_).text,
                        O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  Registration r;
  r.state[kAccessRead] = (mode_ & 1u) != 0;
  r.state[kAccessWrite] = (mode_ & 2u) != 0;
  r.deletes = (mode_ & 4u) != 0;
  r.state[kDenyRead] = (mode_ & (1u << 3)) == 0;
  r.state[kDenyWrite] = (mode_ & (2u << 3)) == 0;
  r.state[kDenyDelete] = (mode_ & (4u << 3)) == 0;
  r.denyDelete = r.state[kDenyDelete];
  // The same bytes as the shared registration, which keeps everybody who would conflict out
  // meanwhile: no gate, no check. The gate is not held here, so nothing is unlocked after.
  bool ok = fstat(fd, &named) == 0 && named.st_dev == kept.st_dev && named.st_ino == kept.st_ino;
  for (off_t b = 0; ok && b < kStateBytes; ++b) {
    if (r.state[b]) ok = lockRange(fd, F_OFD_SETLK, F_RDLCK, b, 1);
  }
  if (ok && r.denyDelete) ok = lockRange(fd, F_OFD_SETLK, F_RDLCK, kOldInUse, kInUse - kOldInUse);
  if (ok) ok = lockRange(fd, F_OFD_SETLK, F_RDLCK, kInUse, 1);
  for (int attempt = 0; ok && r.deletes && attempt < 8; ++attempt) {
    if (lockRange(fd, F_OFD_SETLK, F_WRLCK, deleteByte(), 1)) break;
    if (attempt == 7) ok = false;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ShareLock::adopt(int fd, dev_t device, ino_t inode) {
  release();
  fd_ = fd;
  device_ = device;
  inode_ = inode;
  generation_ = ParkedCompanions::instance().generation();
}

void releaseParkedCompanions() { ParkedCompanions::instance().clear(); }

std::vector<CompanionListing> listCompanions() {
  std::vector<CompanionListing> result;
  const int folder = lockFolder();
  if (folder < 0) return result;
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    return result;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (isCompanionName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : names) {
    CompanionListing item{name, false};
    const int c = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (c >= 0 && fstat(c, &info) == 0 && S_ISREG(info.st_mode)) {
      item.held = heldByOthers(c, 0, 0);
    }
    if (c >= 0) ::close(c);
    result.push_back(std::move(item));
  }
  return result;
}

std::size_t cleanCompanions() {
  const int folder = lockFolder();
  if (folder < 0) return 0;
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (isCompanionName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(listing);
  // This process's own kept descriptors would keep theirs in use.
  releaseParkedCompanions();
  std::size_t removed = 0;
  for (const std::string& name : names) removed += removeUnheld(folder, name.c_str(), 0) ? 1 : 0;
  return removed;
}

DWORD whileNotDenyingDelete(const struct stat& file, const std::function<DWORD()>& change) {
  const dev_t device = file.st_dev;
  const ino_t inode = file.st_ino;
  const int folder = lockFolder();
  if (folder < 0) return GetLastError();
  const CompanionName name = companionName(device, inode);
  int fd = ParkedCompanions::instance().take(device, inode);
  if (fd >= 0) {
    if (!takeGate(fd)) {
      ParkedCompanions::instance().park(device, inode, fd);
      return ERROR_SHARING_VIOLATION;
    }
    // Removed from outside the layer (an operator clearing the folder): the holders are in
    // the companion that replaced it.
    struct stat kept;
    if (fstat(fd, &kept) != 0 || kept.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    // Even with no companion file there, one is made: an opener that has the file open but
    // has not registered yet registers after this check and then sees the change.
    for (int attempt = 0;; ++attempt) {
      struct stat info;
      if (attempt >= kAttempts) return ERROR_SHARING_VIOLATION;
      if (!openCompanion(folder, name.text, file, fd, info)) return GetLastError();
      if (!takeGate(fd)) {
        ::close(fd);
        return ERROR_SHARING_VIOLATION;
      }
      if (stillLinked(folder, name.text, info)) break;
      ::close(fd);
    }
  }
  DWORD result = ERROR_SHARING_VIOLATION;
  if (!heldByOthers(fd, kDenyDelete, 1)) result = change();
  dropGate(fd);
  // The file is gone or renamed: its companion is of no further use here.
  closeCompanion(folder, name.text, fd);
  return result;
}

}  // namespace win32::detail
