// Mutexes, events and semaphores over shared records, and the waits on them.
#pragma once

#include <memory>

#include "src/platform/base/handles.h"
#include "src/platform/objects/named_object.h"

namespace win32::detail {

// A handle to a mutex, event, semaphore (or named shared memory): every handle of one
// object in this process shares the object.
class ObjectHandle : public KernelObject {
 public:
  ObjectHandle(Kind kind, std::shared_ptr<SharedObject> object)
      : kind_(kind), object_(std::move(object)) {}
  Kind kind() const override { return kind_; }
  SharedObject& object() const { return *object_; }
  const std::shared_ptr<SharedObject>& shared() const { return object_; }

 private:
  Kind kind_;
  std::shared_ptr<SharedObject> object_;
};

// The calling thread's last handle lookup, and whether its exit hook is armed. Trivial, so a
// thread reaches it without an initialisation check.
struct ThreadCache {
  HANDLE handle;
  std::uint64_t generation;
  Kind kind;
  SharedObject* object;
  bool hookArmed;
};
inline QEL_FAST_TLS ThreadCache tCache{};

// The mutex, event or semaphore behind a handle, looked up in the table (filling the cache);
// null, last error untouched, for any other handle.
SharedObject* lookupSyncObject(HANDLE handle, Kind& kind);

// The same from the per-thread cache when it holds the handle. The pointer is valid while the
// handle stays open.
inline SharedObject* findSyncObject(HANDLE handle, Kind& kind) {
  const ThreadCache& cached = tCache;
  if (cached.handle == handle && cached.generation == handleGeneration() &&
      cached.object != nullptr) {
    kind = cached.kind;
    return cached.object;
  }
  return lookupSyncObject(handle, kind);
}

// The object behind a handle of `kind`; null with ERROR_INVALID_HANDLE otherwise.
inline SharedObject* findObject(HANDLE handle, Kind kind) {
  Kind found = Kind::File;
  SharedObject* object = findSyncObject(handle, found);
  if (object == nullptr || found != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// Arms the calling thread's exit hook, which abandons the mutexes it still owns.
void armThreadExitHook();

// Tells the processor that this is a spin-wait loop.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Records the calling thread as the owner of a mutex it just took.
inline DWORD tookMutex(SharedObject& m, std::int32_t me, bool abandoned) {
  m.ownerThread.store(me, std::memory_order_relaxed);
  m.recursion = 1;
  if (!tCache.hookArmed) armThreadExitHook();
  auto flag = atomicWord(m.record().abandoned);
  if (flag.load(std::memory_order_relaxed) != 0 && flag.exchange(0) != 0) abandoned = true;
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

// One attempt without waiting: WAIT_OBJECT_0 or WAIT_ABANDONED when taken, WAIT_TIMEOUT
// when not. A free mutex costs one atomic operation.
inline DWORD tryMutex(SharedObject& m) {
  const std::int32_t me = currentThreadId();
  std::uint32_t expected = 0;
  if (atomicWord(m.record().word)
          .compare_exchange_strong(expected, m.tag() << 1, std::memory_order_acquire,
                                   std::memory_order_relaxed)) [[likely]] {
    return tookMutex(m, me, false);
  }
  if (m.ownerThread.load(std::memory_order_relaxed) == me) {
    if (m.recursion == 0xFFFFFFFF) return WAIT_TIMEOUT;
    ++m.recursion;
    return WAIT_OBJECT_0;
  }
  return WAIT_TIMEOUT;
}

// A call on an object whose file another process cut short fails: true, with the last error
// ERROR_FILE_INVALID, when `object` is broken.
inline bool failedAsBroken(const SharedObject& object) {
  if (!object.broken()) [[likely]]
    return false;
  SetLastError(ERROR_FILE_INVALID);
  return true;
}

// The end of a wait on a broken object: WAIT_FAILED with ERROR_FILE_INVALID. `taken` is what
// the wait's last attempt gave; a mutex it took on the lost record is given up again.
DWORD failBrokenWait(SharedObject& object, DWORD taken);

DWORD tryEvent(SharedObject& event);
DWORD trySemaphore(SharedObject& semaphore);

// The mutex, event or semaphore behind an open handle of `kind`, for a caller that keeps the
// handle open for as long as it uses the object; null with ERROR_INVALID_HANDLE otherwise.
SharedObject* resolveObject(HANDLE handle, Kind kind);

// One attempt without waiting on a mutex, event or semaphore: WAIT_OBJECT_0 or WAIT_ABANDONED
// when taken, WAIT_TIMEOUT when not, WAIT_FAILED (ERROR_FILE_INVALID) when its file was cut.
inline DWORD attemptObject(SharedObject& o, Kind kind) {
  if (o.broken()) [[unlikely]]
    return failBrokenWait(o, WAIT_FAILED);
  const DWORD taken = kind == Kind::Mutex   ? tryMutex(o)
                      : kind == Kind::Event ? tryEvent(o)
                                            : trySemaphore(o);
  // The attempt itself may have met the file cut short.
  if (o.broken()) [[unlikely]]
    return failBrokenWait(o, taken);
  return taken;
}

// Whether an attempt settles a wait of `milliseconds`. A mutex is looked at again slowly even
// for no wait: its owner may have died.
inline bool settles(DWORD taken, DWORD milliseconds, Kind kind) {
  return taken != WAIT_TIMEOUT || (milliseconds == 0 && kind != Kind::Mutex);
}

// The wait that an attempt did not settle, on an object the caller keeps alive.
DWORD waitObjectSlowly(SharedObject& o, Kind kind, DWORD milliseconds);

// WaitForSingleObject on an object resolved beforehand: no handle look-up, and a free object
// costs one atomic operation.
inline DWORD waitObject(SharedObject& o, Kind kind, DWORD milliseconds) {
  const DWORD taken = attemptObject(o, kind);
  return settles(taken, milliseconds, kind) ? taken : waitObjectSlowly(o, kind, milliseconds);
}

// ReleaseMutex, SetEvent and ReleaseSemaphore on an object resolved beforehand.
BOOL releaseMutex(SharedObject& mutex);
BOOL setEvent(SharedObject& event);
BOOL releaseSemaphore(SharedObject& semaphore, LONG releaseCount, LONG* previousCount);

// Waits up to `milliseconds` (INFINITE: no limit). Results as WaitForSingleObject.
DWORD waitMutex(SharedObject& mutex, DWORD milliseconds);
DWORD waitEvent(SharedObject& event, DWORD milliseconds);
DWORD waitSemaphore(SharedObject& semaphore, DWORD milliseconds);

// Abandons the mutexes the calling thread still owns; called as a thread ends (before it
// counts as ended), and by the thread-exit hook for threads that did not start here.
void abandonThreadMutexes();

// Waits for a thread handle's object to end.
DWORD waitThread(KernelObject& thread, DWORD milliseconds);

}  // namespace win32::detail
