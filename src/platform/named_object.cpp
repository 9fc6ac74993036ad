#include "src/platform/named_object.h"

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <stdio.h>
#include <time.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "src/platform/guarded_ranges.h"
#include "src/platform/last_error.h"
#include "src/platform/ofd_locks.h"
#include "src/platform/settings.h"

namespace win32::detail {
namespace {

// Lock bytes lie far past any data: the gate (held while joining or leaving) and one byte per
// holder slot. Record locks past the end of a file are allowed and cost no space.
constexpr off_t kGateByte = off_t{1} << 40;
constexpr off_t kSlotBase = kGateByte + 1;
// How long a join waits for the gate before giving up (ERROR_TIMEOUT), and how long a leave
// does before it lets go without tidying (the next opener clears the file away or renews it).
// At exit nobody waits: the kernel drops the locks when the descriptors close.
constexpr auto kJoinWait = std::chrono::seconds(3);
constexpr auto kLeaveWait = std::chrono::seconds(1);

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t recordMapBytes() {
  const std::size_t page = pageSize();
  return (sizeof(SharedRecord) + page - 1) / page * page;
}

bool setLock(int fd, short type, off_t start, off_t length) {
  return ofdLock(fd, F_OFD_SETLK, type, start, length);
}

// The start of a lock in [start, start+length) held through another open file description,
// or -1 when there is none (or the query failed).
off_t otherLockIn(int fd, off_t start, off_t length) {
  const off_t at = ofdLockHeldAt(fd, start, length);
  return at < 0 ? -1 : at;
}

// Counts the holder bytes locked by others in [start, start+length).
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
bool takeGate(int fd, std::chrono::nanoseconds limit = kJoinWait) {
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

bool safeByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::uint64_t fnv1a(const std::string& text, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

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

// The process's open objects by file identity, so every handle to one object shares one
// holder slot and one in-process mutex state.
struct OpenObjects {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<SharedObject>> byFile;
};

void leaveAll();

OpenObjects& openObjects() {
  static OpenObjects* instance = new OpenObjects;  // outlives every static destructor
  // A process that ends normally lets go of its objects as closing their handles would.
  static const struct LeaveAtExit {
    ~LeaveAtExit() { leaveAll(); }
  } leaveAtExit;
  return *instance;
}

struct TrackedMutexes {
  std::mutex lock;
  std::set<SharedObject*> live;
};

TrackedMutexes& trackedMutexes() {
  static TrackedMutexes* instance = new TrackedMutexes;
  return *instance;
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
constexpr auto kUnfinishedAge = std::chrono::seconds(5);

bool isUnfinished(const char* fileName, pid_t& pid) {
  unsigned long number = 0;
  int used = 0;
  if (std::sscanf(fileName, ".new.%lu.%n", &number, &used) != 1 || used == 0) return false;
  pid = static_cast<pid_t>(number);
  return pid > 0;
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Calls `visit` with each entry's name in the object folder.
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

// Removes what creators that died left behind; returns how many files went.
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

}  // namespace

// The steps of joining and leaving, with access to SharedObject's insides.
struct ObjectFiles {
  // Maps the record of the object's file, guarded against the file being cut short before
  // anything touches it; false with the last error on failure.
  static bool mapRecord(SharedObject& o) {
    const int protection = PROT_READ | PROT_WRITE;
    void* view = mmap(nullptr, recordMapBytes(), protection, MAP_SHARED, o.fd_, 0);
    if (view == MAP_FAILED) {
      setLastErrorFromErrno();
      return false;
    }
    o.guard_ = guardMappedRange(view, recordMapBytes(), protection, &o.broken_, o.fd_, 0);
    if (o.guard_ < 0) {
      munmap(view, recordMapBytes());
      return false;
    }
    o.record_ = static_cast<SharedRecord*>(view);
    o.recordBytes_ = recordMapBytes();
    return true;
  }

  // Takes a free holder slot and a fresh generation for it; the gate is held.
  static bool claimSlot(SharedObject& o) {
    const std::uint32_t start = static_cast<std::uint32_t>(getpid()) % kHolderSlots;
    for (std::uint32_t i = 0; i < kHolderSlots; ++i) {
      const std::uint32_t slot = (start + i) % kHolderSlots;
      if (!setLock(o.fd_, F_WRLCK, kSlotBase + slot, 1)) continue;
      auto generation = atomicWord(o.record_->slotGeneration[slot]);
      std::uint32_t g = (generation.fetch_add(1) + 1) & kGenerationMask;
      if (g == 0) g = (generation.fetch_add(1) + 1) & kGenerationMask;
      if (g == 0) g = 1;
      o.slot_ = slot;
      o.tag_ = (g << kHolderSlotBits) | slot;
      o.claimed_ = true;
      return true;
    }
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return false;
  }

  static void writeFresh(SharedObject& o, const OpenRequest& r) {
    SharedRecord& rec = *o.record_;
    // Generations stay: they must keep growing so that old tags never match again.
    rec.magic = 0;
    rec.kind = static_cast<std::uint32_t>(r.kind);
    rec.version = kObjectVersion;
    rec.word = 0;
    rec.waiters = 0;
    rec.param = r.param;
    rec.abandoned = 0;
    rec.mappingSize = r.mappingSize;
    std::memset(rec.reserved, 0, sizeof rec.reserved);
    const std::size_t n = std::min<std::size_t>(r.name.size(), kStoredNameBytes);
    std::memset(rec.name, 0, sizeof rec.name);
    std::memcpy(rec.name, r.name.data(), n);
    rec.nameLength = static_cast<std::uint32_t>(n);
    o.param = r.param;
    o.mappingSize = r.mappingSize;
  }

  // Builds a new object under a temporary name, then links it into place. Returns 1 on
  // success, 0 when the name appeared meanwhile, -1 on failure.
  static int createNew(SharedObject& o, const OpenRequest& r, int dirFd) {
    sweepUnfinished(dirFd);
    const std::string temp = temporaryName();
    const int fd =
        openat(dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      setLastErrorFromErrno();
      return -1;
    }
    o.fd_ = fd;
    auto fail = [&]() {
      const DWORD code = GetLastError();
      unlinkat(dirFd, temp.c_str(), 0);
      SetLastError(code);
      return -1;
    };
    // Every user may use it, whatever the creator's umask.
    if (fchmod(fd, 0666) != 0 || !sizeAndReserve(fd, r.mappingSize)) return fail();
    if (!mapRecord(o)) return fail();
    writeFresh(o, r);
    if (!claimSlot(o)) return fail();
    if (r.init) r.init(*o.record_, o.tag_);
    atomicWord(o.record_->magic).store(kObjectMagic);
    if (o.broken()) {
      SetLastError(ERROR_INVALID_HANDLE);  // cut short by another user while being made
      return fail();
    }
    // Only a complete, full-sized file ever appears under the name.
    if (renameat2(dirFd, temp.c_str(), dirFd, o.fileName_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) {
        unlinkat(dirFd, temp.c_str(), 0);
        return 0;
      }
      if (errno != EINVAL && errno != ENOSYS) {
        setLastErrorFromErrno();
        return fail();
      }
      if (linkat(dirFd, temp.c_str(), dirFd, o.fileName_.c_str(), 0) != 0) {
        const bool exists = errno == EEXIST;
        setLastErrorFromErrno();
        if (exists) {
          unlinkat(dirFd, temp.c_str(), 0);
          return 0;
        }
        return fail();
      }
      unlinkat(dirFd, temp.c_str(), 0);
    }
    return 1;
  }

  // Joins an existing file as a holder. Returns 1 on success (existed says whether it was a
  // live object or a dead one renewed), 0 when the file went away meanwhile, -1 on failure.
  static int joinExisting(SharedObject& o, const OpenRequest& r, int dirFd, const struct stat& st,
                          bool& existed) {
    if (!takeGate(o.fd_)) return -1;
    struct stat now {};
    if (fstat(o.fd_, &now) != 0 || now.st_nlink == 0 || !sameFile(dirFd, o.fileName_, now)) {
      dropGate(o.fd_);
      return 0;  // removed by its last holder while we opened it
    }
    const bool alive = anyOtherHolder(o.fd_);
    // A second link may be another user's file planted under the name: never touch it.
    if (now.st_nlink != 1 || (!alive && !ownRecordOrEmpty(o.fd_, now))) {
      dropGate(o.fd_);
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    if (!alive) {
      // Nobody holds it: what is there is a dead object (its last holder died).
      if (!r.create) {
        unlinkat(dirFd, o.fileName_.c_str(), 0);
        dropGate(o.fd_);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
      }
      // Cut to the record first, so that renewed shared memory starts zero-filled.
      if (ftruncate(o.fd_, static_cast<off_t>(kDataOffset)) != 0) {
        setLastErrorFromErrno();
        dropGate(o.fd_);
        return -1;
      }
      if (!sizeAndReserve(o.fd_, r.mappingSize)) {
        dropGate(o.fd_);
        return -1;
      }
    } else if (static_cast<std::uint64_t>(now.st_size) < kDataOffset) {
      dropGate(o.fd_);
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    if (!mapRecord(o)) {
      dropGate(o.fd_);
      return -1;
    }
    if (!claimSlot(o)) {
      dropGate(o.fd_);
      return -1;
    }
    if (!alive) {
      writeFresh(o, r);
      if (r.init) r.init(*o.record_, o.tag_);
      atomicWord(o.record_->magic).store(kObjectMagic);
      existed = false;
    } else if (!validate(o, r, now)) {
      dropGate(o.fd_);
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    } else {
      existed = true;
    }
    (void)st;
    dropGate(o.fd_);
    // Cut short after the size was checked: refused like a file that was short to begin with.
    if (o.broken()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    return 1;
  }

  // Reads the fixed values of a live object once, checking each.
  static bool validate(SharedObject& o, const OpenRequest& r, const struct stat& st) {
    SharedRecord& rec = *o.record_;
    if (atomicWord(rec.magic).load() != kObjectMagic || rec.version != kObjectVersion ||
        rec.kind != static_cast<std::uint32_t>(r.kind)) {
      return false;
    }
    const std::uint32_t param = rec.param;
    switch (r.kind) {
      case ObjectKind::Event:
        if (param > 1) return false;
        break;
      case ObjectKind::Semaphore:
        if (param == 0 || param > 0x7FFFFFFF) return false;
        break;
      case ObjectKind::Mapping: {
        const std::uint64_t size = rec.mappingSize;
        const auto fileSize = static_cast<std::uint64_t>(st.st_size);
        if (size == 0 || fileSize < kDataOffset || size > fileSize - kDataOffset) return false;
        o.mappingSize = size;
        break;
      }
      case ObjectKind::Mutex:
        break;
    }
    // A long name is stored as a digest: the stored name must be the one asked for.
    const std::uint32_t length = rec.nameLength;
    if (length > kStoredNameBytes || std::string(rec.name, length) != r.name) return false;
    o.param = param;
    return true;
  }

  // Leaves as a holder; the last one removes the file. Waits at most `limit` for the gate;
  // without it the slot still goes, and the file stays for the next opener to clear away.
  static void leave(SharedObject& o, std::chrono::nanoseconds limit = kLeaveWait) {
    // One that never took a slot never joined: it has nothing to leave and must not remove
    // what others hold, nor wait for their gate.
    if (o.fd_ < 0 || !o.claimed_ || o.left_.exchange(true)) return;
    const int dirFd = objectDirFd();
    const DWORD saved = GetLastError();
    const bool gated = takeGate(o.fd_, limit);
    SetLastError(saved);
    setLock(o.fd_, F_UNLCK, kSlotBase + o.slot_, 1);
    if (gated && dirFd >= 0 && !anyOtherHolder(o.fd_)) {
      struct stat st {};
      if (fstat(o.fd_, &st) == 0 && sameFile(dirFd, o.fileName_, st)) {
        unlinkat(dirFd, o.fileName_.c_str(), 0);
      }
    }
    if (gated) dropGate(o.fd_);
  }
};

namespace {

void leaveAll() {
  std::vector<std::shared_ptr<SharedObject>> held;
  {
    OpenObjects& open = openObjects();
    std::lock_guard guard(open.lock);
    for (auto& [file, object] : open.byFile) {
      if (auto o = object.lock()) held.push_back(std::move(o));
    }
  }
  // One try each: a hostile holder of a gate must not hold up the exit.
  for (auto& o : held) ObjectFiles::leave(*o, std::chrono::nanoseconds::zero());
}

}  // namespace

SharedObject::~SharedObject() {
  if (kind_ == ObjectKind::Mutex) {
    TrackedMutexes& tracked = trackedMutexes();
    std::lock_guard guard(tracked.lock);
    tracked.live.erase(this);
  }
  if (fd_ >= 0) {
    OpenObjects& open = openObjects();
    {
      std::lock_guard guard(open.lock);
      const auto found = open.byFile.find({dev_, ino_});
      if (found != open.byFile.end() && found->second.expired()) open.byFile.erase(found);
    }
    ObjectFiles::leave(*this);
  }
  unguardMappedRange(guard_);
  if (record_ != nullptr) munmap(record_, recordBytes_);
  if (fd_ >= 0) close(fd_);
}

bool SharedObject::holderAlive(std::uint32_t tag) const {
  if (fd_ < 0) return true;
  const std::uint32_t slot = tag & (kHolderSlots - 1);
  const std::uint32_t generation = tag >> kHolderSlotBits;
  if (slot == slot_) return tag == tag_;  // our own slot: only our own tag is alive
  if (otherLockIn(fd_, kSlotBase + slot, 1) < 0) return false;
  return (atomicWord(record_->slotGeneration[slot]).load() & kGenerationMask) == generation;
}

std::shared_ptr<SharedObject> openSharedObject(const OpenRequest& request, bool& existed) {
  existed = false;
  const int dirFd = objectDirFd();
  if (dirFd < 0) return nullptr;
  const std::string fileName = objectFileName(request.name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto object = std::shared_ptr<SharedObject>(new SharedObject);
    object->kind_ = request.kind;
    object->fileName_ = fileName;
    const int fd = openat(dirFd, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) {
        setLastErrorFromErrno();
        return nullptr;
      }
      if (!request.create) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      const int made = ObjectFiles::createNew(*object, request, dirFd);
      if (made < 0) return nullptr;
      if (made == 0) continue;  // someone else made it first: open theirs
    } else {
      object->fd_ = fd;
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // Already held by this process: share it.
      {
        OpenObjects& open = openObjects();
        std::lock_guard guard(open.lock);
        const auto found = open.byFile.find({st.st_dev, st.st_ino});
        if (found != open.byFile.end()) {
          if (auto held = found->second.lock()) {
            if (held->kind_ != request.kind || held->broken()) {
              SetLastError(ERROR_INVALID_HANDLE);
              return nullptr;
            }
            existed = true;
            return held;
          }
        }
      }
      const int joined = ObjectFiles::joinExisting(*object, request, dirFd, st, existed);
      if (joined < 0) return nullptr;
      if (joined == 0) continue;
    }
    struct stat st {};
    fstat(object->fd_, &st);
    object->dev_ = st.st_dev;
    object->ino_ = st.st_ino;
    std::shared_ptr<SharedObject> first;  // another thread of ours that joined meanwhile
    {
      OpenObjects& open = openObjects();
      std::lock_guard guard(open.lock);
      std::weak_ptr<SharedObject>& entry = open.byFile[{object->dev_, object->ino_}];
      first = entry.lock();
      if (!first) entry = object;
    }
    if (!first) return object;
    // One process holds one object once: use the first, let ours go (outside the lock).
    object.reset();
    if (first->kind_ != request.kind || first->broken()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    existed = true;
    return first;
  }
  SetLastError(ERROR_BUSY);
  return nullptr;
}

std::uint64_t growSharedMemory(SharedObject& o, std::uint64_t size) {
  // Threads of one process share the descriptor, and so the gate: they take turns here.
  static std::mutex growing;
  std::lock_guard turn(growing);
  if (size <= o.mappingSize || o.fd_ < 0) return o.mappingSize;
  if (!takeGate(o.fd_)) return 0;
  struct stat st {};
  bool grown = fstat(o.fd_, &st) == 0;
  if (!grown) setLastErrorFromErrno();
  // Never shorter than another holder made it; space reserved, as for a new block.
  if (grown && static_cast<std::uint64_t>(st.st_size) < kDataOffset + size) {
    grown = sizeAndReserve(o.fd_, size);
  }
  if (grown) {
    // Another holder may have grown it further meanwhile: the record never shrinks.
    std::atomic_ref<std::uint64_t> stored(o.record_->mappingSize);
    std::uint64_t seen = stored.load();
    while (seen < size && !stored.compare_exchange_weak(seen, size)) {
    }
    o.mappingSize = size;
  }
  const DWORD code = GetLastError();
  dropGate(o.fd_);
  if (!grown) {
    SetLastError(code);
    return 0;
  }
  return size;
}

void trackMutex(SharedObject* mutex) {
  TrackedMutexes& tracked = trackedMutexes();
  std::lock_guard guard(tracked.lock);
  tracked.live.insert(mutex);
}

void forEachMutex(const std::function<void(SharedObject&)>& visit) {
  TrackedMutexes& tracked = trackedMutexes();
  std::lock_guard guard(tracked.lock);
  for (SharedObject* mutex : tracked.live) visit(*mutex);
}

std::shared_ptr<SharedObject> makePrivateObject(ObjectKind kind, std::uint32_t param,
                                                const std::function<void(SharedRecord&)>& init) {
  auto object = std::shared_ptr<SharedObject>(new SharedObject);
  void* view =
      mmap(nullptr, recordMapBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (view == MAP_FAILED) {
    setLastErrorFromErrno();
    return nullptr;
  }
  object->record_ = static_cast<SharedRecord*>(view);
  object->recordBytes_ = recordMapBytes();
  object->kind_ = kind;
  object->param = param;
  object->record_->kind = static_cast<std::uint32_t>(kind);
  object->record_->param = param;
  if (init) init(*object->record_);
  return object;
}

namespace {

bool checkLength(const char* utf8) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (units <= 0) return false;
  if (static_cast<std::size_t>(units - 1) > kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

}  // namespace

bool objectNameFromA(const char* in, std::string& name) {
  name.clear();
  if (in == nullptr || *in == '\0') return true;
  if (!checkLength(in)) return false;
  name = in;
  return true;
}

bool objectNameFromW(const WCHAR* in, std::string& name) {
  name.clear();
  if (in == nullptr || *in == u'\0') return true;
  if (std::char_traits<char16_t>::length(in) > kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, in, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, in, -1, text.data(), bytes, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(bytes) - 1);
  name = std::move(text);
  return true;
}

std::string objectFileName(const std::string& name) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out = "obj.";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (safeByte(b)) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  // File names stop at 255 bytes: a long name becomes a digest, checked against the stored name.
  if (out.size() > 200) {
    char digest[64];
    std::snprintf(digest, sizeof digest, "obj.~%016llx%016llx",
                  static_cast<unsigned long long>(fnv1a(name, 0xcbf29ce484222325ULL)),
                  static_cast<unsigned long long>(fnv1a(name, 0x84222325cbf29ce4ULL)));
    out = digest;
  }
  return out;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name that `fileName` encodes, when it is the encoding objectFileName makes of it; false
// for a digest or anything else found in the folder.
bool decodeObjectFileName(const std::string& fileName, std::string& name) {
  name.clear();
  for (std::size_t i = 4; i < fileName.size(); ++i) {
    if (fileName[i] != '%') {
      name += fileName[i];
      continue;
    }
    if (i + 2 >= fileName.size()) return false;
    const int high = hexDigit(fileName[i + 1]);
    const int low = hexDigit(fileName[i + 2]);
    if (high < 0 || low < 0) return false;
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return objectFileName(name) == fileName;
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

void futexWait(std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds limit,
               bool shared) {
  if (limit.count() <= 0) return;
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(limit.count() / 1000000000);
  relative.tv_nsec = static_cast<long>(limit.count() % 1000000000);
  const int op = shared ? FUTEX_WAIT : (FUTEX_WAIT | FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, word, op, expected, &relative, nullptr, 0);
}

void futexWake(std::uint32_t* word, int count, bool shared) {
  const int op = shared ? FUTEX_WAKE : (FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, word, op, count, nullptr, nullptr, 0);
}

std::int32_t fetchThreadId() {
  tThreadId = static_cast<std::int32_t>(gettid());
  return tThreadId;
}

}  // namespace win32::detail
