// Kernel objects shared between processes: one small file per name in the object folder.
//
// Every user may write these files, so the shared record holds plain integers only (futex
// words, counts, holder generations) and nothing read from it is followed as a pointer or used
// as an unchecked index. Liveness comes from the kernel: each process that holds an object
// keeps an open-file-description lock on its own holder byte, so a holder that dies, however it
// dies, stops counting. The object lives while any holder holds it; the last one to leave (or
// the next opener finding none alive) removes or renews it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qelutils/win32.h>

#include "src/platform/base/fast_tls.h"

namespace win32::detail {

// What a named object is; recorded in its file, so one name is never two kinds at once.
enum class ObjectKind : std::uint32_t { Mutex = 1, Event = 2, Semaphore = 3, Mapping = 4 };

inline constexpr std::uint32_t kObjectMagic = 0x4F4C4551;  // "QELO" little-endian
inline constexpr std::uint32_t kObjectVersion = 1;
// Holder slots per object: the low bits of a holder tag.
inline constexpr std::uint32_t kHolderSlotBits = 10;
inline constexpr std::uint32_t kHolderSlots = 1u << kHolderSlotBits;
inline constexpr std::uint32_t kGenerationMask = (1u << (31 - kHolderSlotBits)) - 1;
inline constexpr std::uint32_t kStoredNameBytes = 1024;
// Where the bytes of named shared memory start in its file (a multiple of any page size).
inline constexpr std::uint64_t kDataOffset = 65536;
// Names longer than this (in UTF-16 units, prefix included) are refused.
inline constexpr std::size_t kMaxObjectName = 260;

// The shared record at the start of every object file. Plain integers only; any of them may
// hold garbage written by another user, so each is checked where it is used.
struct SharedRecord {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint32_t version;
  std::uint32_t nameLength;
  // Mutex: owner holder tag << 1 | waiting bit. Event: 1 when signalled. Semaphore: count.
  std::uint32_t word;
  // Event and semaphore: threads waiting (only decides whether a wake call is made).
  std::uint32_t waiters;
  // Event: 1 for manual reset. Semaphore: maximum count.
  std::uint32_t param;
  // Mutex: 1 after a thread ended while owning it.
  std::uint32_t abandoned;
  // Named shared memory: its size in bytes.
  std::uint64_t mappingSize;
  std::uint32_t reserved[6];
  // Bumped by each holder that takes a slot, so a reused slot is told from its old holder.
  std::uint32_t slotGeneration[kHolderSlots];
  char name[kStoredNameBytes];
};
static_assert(sizeof(SharedRecord) == 64 + 4 * kHolderSlots + kStoredNameBytes);

// Atomic access to a word of the shared record.
inline std::atomic_ref<std::uint32_t> atomicWord(std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(word);
}

// What to open or create.
struct OpenRequest {
  ObjectKind kind;
  std::string name;  // UTF-8, as given (prefix kept)
  bool create;       // false: open an existing object only
  // Creation only: the fixed parameter and the size of named shared memory.
  std::uint32_t param = 0;
  std::uint64_t mappingSize = 0;
  // Creation only: fills a new record's state; the holder's own tag is given.
  std::function<void(SharedRecord&, std::uint32_t tag)> init;
};

// One object as this process holds it: the mapped record and this process's holder slot.
// Shared by every handle of the process that names the object.
class SharedObject {
 public:
  ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  ObjectKind kind() const { return kind_; }
  SharedRecord& record() { return *record_; }
  // This process's holder tag (never 0).
  std::uint32_t tag() const { return tag_; }
  // True for a process-private (unnamed) object.
  bool isPrivate() const { return fd_ < 0; }
  // The object file's descriptor (-1 for a private object).
  int fd() const { return fd_; }
  // Whether the holder that `tag` names still holds the object.
  bool holderAlive(std::uint32_t tag) const;
  // True once another process cut the object's file short: what it held is lost, and the
  // record is now private zero-filled pages (see guarded_ranges.h).
  bool broken() const { return broken_.load(std::memory_order_acquire) != 0; }

  // Values fixed at creation, read once at open (so later garbage cannot change them).
  std::uint32_t param = 0;
  std::uint64_t mappingSize = 0;

  // In-process state of a mutex: the owning thread and its recursion count.
  std::atomic<std::int32_t> ownerThread{0};
  std::uint32_t recursion = 0;

  // Made only by openSharedObject and makePrivateObject.
  SharedObject() = default;

 private:
  friend struct ObjectFiles;
  friend std::shared_ptr<SharedObject> openSharedObject(const OpenRequest& request, bool& existed);
  friend std::uint64_t growSharedMemory(SharedObject& object, std::uint64_t size);
  friend std::shared_ptr<SharedObject> makePrivateObject(
      ObjectKind kind, std::uint32_t param, const std::function<void(SharedRecord&)>& init);
  ObjectKind kind_ = ObjectKind::Mutex;
  SharedRecord* record_ = nullptr;
  std::atomic<std::uint32_t> broken_{0};
  int guard_ = -1;  // the record's entry among the guarded ranges
  std::size_t recordBytes_ = 0;
  int fd_ = -1;
  std::uint32_t slot_ = 0;
  std::uint32_t tag_ = 1;
  std::string fileName_;
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
  std::atomic<bool> left_{false};
  bool claimed_ = false;  // took a holder slot, so it has to leave
};

// Opens or creates a named object. `existed` is true when it was there already (the caller
// sets ERROR_ALREADY_EXISTS). Null with the last error set on failure: ERROR_FILE_NOT_FOUND
// (open only), ERROR_INVALID_HANDLE (the name is another kind, or its file is not an object or
// was cut short).
std::shared_ptr<SharedObject> openSharedObject(const OpenRequest& request, bool& existed);

// Grows named shared memory that was found shorter than `size` (never shrinks it) and returns
// the size to map; 0 with the last error set on failure (ERROR_DISK_FULL).
std::uint64_t growSharedMemory(SharedObject& object, std::uint64_t size);

// Makes a process-private object whose record `init` fills.
std::shared_ptr<SharedObject> makePrivateObject(ObjectKind kind, std::uint32_t param,
                                                const std::function<void(SharedRecord&)>& init);

// Keeps track of a mutex object so that a thread ending while it owns it can abandon it;
// the object leaves the list when it is destroyed.
void trackMutex(SharedObject* mutex);
// Calls `visit` for every live tracked mutex, under the list's lock.
void forEachMutex(const std::function<void(SharedObject&)>& visit);

// Converts an object name to UTF-8 and checks its length; false with the last error set.
// A null or empty name is unnamed (`name` empty).
bool objectNameFromA(const char* in, std::string& name);
bool objectNameFromW(const WCHAR* in, std::string& name);

// The file name that holds `name` in the object folder: "obj." and the name with every byte
// outside [A-Za-z0-9._-] escaped as %XX; a long result is replaced by a digest of the name.
std::string objectFileName(const std::string& name);

// Every object in the folder, for inspection: its name, kind and live holders.
struct ObjectListing {
  std::string name;
  std::string kind;  // "mutex", "event", "semaphore", "mapping" or "invalid"
  std::uint32_t holders;
};
std::vector<ObjectListing> listSharedObjects();

// Removes the objects no process holds and the files of creators that died, where the caller
// may; returns how many files went. Holds nothing afterwards.
std::size_t cleanSharedObjects();

// Futex calls on a word of a record; `shared` false for process-private memory.
// Waits while *word == expected, for at most `limit`; returns false on time-out.
void futexWait(std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds limit,
               bool shared);
void futexWake(std::uint32_t* word, int count, bool shared);

// The calling thread's kernel id once asked for (0 before).
inline QEL_FAST_TLS std::int32_t tThreadId = 0;
// Asks the kernel for the calling thread's id and keeps it in tThreadId.
std::int32_t fetchThreadId();
// The calling thread's kernel id.
inline std::int32_t currentThreadId() {
  const std::int32_t id = tThreadId;
  return id != 0 ? id : fetchThreadId();
}

}  // namespace win32::detail
