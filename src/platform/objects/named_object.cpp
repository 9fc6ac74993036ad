#include "src/platform/objects/named_object.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/base/ofd_locks.h"
#include "src/platform/base/settings.h"
#include "src/platform/faults/guarded_ranges.h"
#include "src/platform/objects/object_files.h"

namespace win32::detail {
namespace {

// True when the file holds the record's magic with another layout version.
bool otherVersion(int fd) {
  std::uint32_t head[3] = {};
  return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         head[0] == kObjectMagic && head[2] != kObjectVersion;
}

// How long a leave waits for the gate before it lets go without tidying (the next opener clears
// the file away or renews it). At exit nobody waits: the kernel drops the locks when the
// descriptors close.
constexpr auto kLeaveWait = std::chrono::seconds(1);

// The process's open objects by file identity, so every handle to one object shares one
// holder slot and one in-process mutex state.
struct OpenObjects {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<SharedObject>> byFile;
};

void leaveAll();

// Sweeping reads the whole folder: on every creation, a process that makes N objects would read
// it N times (N^2 entries). Leftovers go only once they are seconds old, so once a second loses
// nothing.
bool sweepDue() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count() +
                           1;  // never 0, the value that means "not yet"
  std::int64_t seen = last.load();
  if (seen != 0 && now - seen < 1000) return false;
  return last.compare_exchange_strong(seen, now);
}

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
    if (sweepDue()) sweepUnfinished(dirFd);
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
    // Made by another version of the library: never joined, and renewed only when nobody
    // holds a lock anywhere in it (whatever bytes that version's holders lock).
    if (otherVersion(o.fd_) && ofdLockHeldAt(o.fd_, 0, 0) != kNoLockHeld) {
      dropGate(o.fd_);
      SetLastError(ERROR_REVISION_MISMATCH);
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

}  // namespace win32::detail
