#include "src/platform/objects/sync_objects.h"

#include <algorithm>
#include <climits>

#include <pthread.h>

#include "src/platform/base/last_error.h"

namespace win32::detail {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
// A waiter wakes at least this often to see whether a mutex's owner died.
constexpr auto kLivenessPeriod = std::chrono::milliseconds(200);

constexpr std::uint32_t kWaitingBit = 1;
// How long a waiter looks at a held mutex's word before it goes the slow way.
constexpr auto kSpinTime = std::chrono::microseconds(2);

// Abandons, at the end of a thread, every mutex it still owns: the next waiter (in any
// process) gets WAIT_ABANDONED.
void abandonMutexesOf(std::int32_t thread) {
  forEachMutex([thread](SharedObject& mutex) {
    if (mutex.ownerThread.load(std::memory_order_relaxed) != thread) return;
    mutex.recursion = 0;
    mutex.ownerThread.store(0, std::memory_order_relaxed);
    if (mutex.broken()) return;  // its record is lost: nobody else can be waiting on it
    atomicWord(mutex.record().abandoned).store(1);
    auto word = atomicWord(mutex.record().word);
    std::uint32_t current = word.load();
    while ((current >> 1) == mutex.tag()) {
      if (word.compare_exchange_weak(current, 0)) {
        futexWake(&mutex.record().word, 1, !mutex.isPrivate());
        break;
      }
    }
  });
}

void onThreadExit(void*) {
  tCache.hookArmed = false;
  abandonMutexesOf(currentThreadId());
}

// A thread key whose destructor runs as each armed thread ends. It is deleted when the library
// is unloaded, so no ending thread calls into unmapped code, and it pins nothing (unlike a
// thread_local with a destructor).
struct ThreadExitKey {
  pthread_key_t key{};
  bool made = false;
  ThreadExitKey() { made = pthread_key_create(&key, onThreadExit) == 0; }
  ~ThreadExitKey() {
    if (made) pthread_key_delete(key);
  }
};

ThreadExitKey& threadExitKey() {
  static ThreadExitKey instance;
  return instance;
}

}  // namespace

void abandonThreadMutexes() {
  if (!tCache.hookArmed) return;
  tCache.hookArmed = false;
  ThreadExitKey& exitKey = threadExitKey();
  if (exitKey.made) pthread_setspecific(exitKey.key, nullptr);
  abandonMutexesOf(currentThreadId());
}

namespace {

// The time left to a deadline, or a negative value when it passed; INFINITE never passes.
struct Deadline {
  explicit Deadline(DWORD ms)
      : infinite(ms == INFINITE), at(Clock::now() + std::chrono::milliseconds(ms)) {}
  std::chrono::nanoseconds left() const {
    if (infinite) return kLivenessPeriod;
    return at - Clock::now();
  }
  // The next sleep: the time left, but never longer than the liveness period.
  std::chrono::nanoseconds nextSleep() const {
    return std::min<std::chrono::nanoseconds>(left(), kLivenessPeriod);
  }
  bool infinite;
  Clock::time_point at;
};

bool validLong(LONG value) { return value >= 0; }

HANDLE wrap(Kind kind, std::shared_ptr<SharedObject> object, bool existed) {
  HANDLE handle = insertHandle(std::make_shared<ObjectHandle>(kind, std::move(object)));
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Creates (or, with `create` false, opens) an object by name; unnamed ones are private.
std::shared_ptr<SharedObject> makeObject(
    ObjectKind kind, Kind handleKind, const std::string& name, bool create, std::uint32_t param,
    const std::function<void(SharedRecord&, std::uint32_t)>& init, bool& existed) {
  (void)handleKind;
  existed = false;
  std::shared_ptr<SharedObject> object;
  if (name.empty()) {
    object = makePrivateObject(kind, param, [&](SharedRecord& r) { init(r, 1); });
  } else {
    OpenRequest request{kind, name, create, param, 0, init};
    object = openSharedObject(request, existed);
  }
  if (object && kind == ObjectKind::Mutex) trackMutex(object.get());
  return object;
}

HANDLE createMutex(BOOL initialOwner, const std::string& name) {
  bool existed = false;
  auto object = makeObject(
      ObjectKind::Mutex, Kind::Mutex, name, true, 0,
      [initialOwner](SharedRecord& r, std::uint32_t tag) { r.word = initialOwner ? tag << 1 : 0; },
      existed);
  if (!object) return nullptr;
  // An existing mutex is opened as it is: the initial owner request does not apply to it.
  if (initialOwner && !existed) tookMutex(*object, currentThreadId(), false);
  return wrap(Kind::Mutex, std::move(object), existed);
}

HANDLE createEvent(BOOL manualReset, BOOL initialState, const std::string& name) {
  bool existed = false;
  auto object = makeObject(
      ObjectKind::Event, Kind::Event, name, true, manualReset ? 1 : 0,
      [initialState](SharedRecord& r, std::uint32_t) { r.word = initialState ? 1 : 0; }, existed);
  if (!object) return nullptr;
  return wrap(Kind::Event, std::move(object), existed);
}

HANDLE createSemaphore(LONG initialCount, LONG maximumCount, const std::string& name) {
  if (!validLong(initialCount) || maximumCount <= 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto object = makeObject(
      ObjectKind::Semaphore, Kind::Semaphore, name, true, static_cast<std::uint32_t>(maximumCount),
      [initialCount](SharedRecord& r, std::uint32_t) {
        r.word = static_cast<std::uint32_t>(initialCount);
      },
      existed);
  if (!object) return nullptr;
  return wrap(Kind::Semaphore, std::move(object), existed);
}

HANDLE openObject(ObjectKind kind, Kind handleKind, const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto object = makeObject(kind, handleKind, name, false, 0, {}, existed);
  if (!object) return nullptr;
  return wrap(handleKind, std::move(object), false);
}

}  // namespace

SharedObject* lookupSyncObject(HANDLE handle, Kind& kind) {
  ThreadCache& cached = tCache;
  const std::uint64_t generation = handleGeneration();
  const DWORD saved = GetLastError();
  const auto found = lookupHandle(handle);
  SetLastError(saved);
  if (!found) return nullptr;
  const Kind k = found->kind();
  if (k != Kind::Mutex && k != Kind::Event && k != Kind::Semaphore) return nullptr;
  cached.handle = handle;
  cached.generation = generation;
  cached.kind = k;
  cached.object = &static_cast<ObjectHandle&>(*found).object();
  kind = k;
  return cached.object;
}

void armThreadExitHook() {
  tCache.hookArmed = true;
  ThreadExitKey& exitKey = threadExitKey();
  // Any non-null value makes the key's destructor run when the thread ends.
  if (exitKey.made) pthread_setspecific(exitKey.key, &exitKey);
}

DWORD failBrokenWait(SharedObject& o, DWORD taken) {
  if (o.kind() == ObjectKind::Mutex && (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) &&
      o.ownerThread.load(std::memory_order_relaxed) == currentThreadId() && o.recursion > 0) {
    if (--o.recursion == 0) o.ownerThread.store(0, std::memory_order_relaxed);
  }
  SetLastError(ERROR_FILE_INVALID);
  return WAIT_FAILED;
}

DWORD waitMutex(SharedObject& m, DWORD milliseconds) {
  const DWORD first = tryMutex(m);
  if (first != WAIT_TIMEOUT) return first;
  const std::int32_t me = currentThreadId();
  // Holders mostly keep a mutex for a moment: look again a little while before asking the
  // kernel anything (the owner's liveness, a sleep). Not for a mere try.
  if (milliseconds != 0 && m.ownerThread.load(std::memory_order_relaxed) != me) {
    auto spun = atomicWord(m.record().word);
    const auto spinEnd = Clock::now() + kSpinTime;
    // Looks at the word less and less often, so that spinners do not keep taking its cache line
    // from the holder, which then releases and takes it again at its own pace.
    for (int pauses = 1;; pauses = pauses < 64 ? pauses * 2 : 64) {
      std::uint32_t v = spun.load(std::memory_order_relaxed);
      if ((v >> 1) == 0 &&
          spun.compare_exchange_strong(v, (m.tag() << 1) | (v & kWaitingBit),
                                       std::memory_order_acquire, std::memory_order_relaxed)) {
        return tookMutex(m, me, false);
      }
      for (int k = 0; k < pauses; ++k) spinPause();
      if (pauses == 64 && Clock::now() >= spinEnd) break;
    }
  }
  const Deadline deadline(milliseconds);
  const bool shared = !m.isPrivate();
  const std::uint32_t mine = m.tag() << 1;
  auto word = atomicWord(m.record().word);
  auto nextCheck = Clock::now();  // the owner's liveness is looked at once at the start
  bool slept = false;
  for (;;) {
    if (m.broken()) return WAIT_FAILED;
    std::uint32_t v = word.load(std::memory_order_acquire);
    if ((v >> 1) == 0) {
      // Free. Once we have slept, others may sleep too: keep the waiting bit for them.
      const std::uint32_t desired = mine | (slept ? kWaitingBit : (v & kWaitingBit));
      if (word.compare_exchange_strong(v, desired, std::memory_order_acquire)) {
        return tookMutex(m, me, false);
      }
      continue;
    }
    const std::uint32_t owner = v >> 1;
    if (owner != m.tag() && Clock::now() >= nextCheck) {
      nextCheck = Clock::now() + kLivenessPeriod;
      if (!m.holderAlive(owner)) {
        // Its owner's process is gone: take it over as abandoned.
        if (word.compare_exchange_strong(v, mine | (v & kWaitingBit), std::memory_order_acquire)) {
          return tookMutex(m, me, true);
        }
        continue;
      }
    }
    const auto sleep = deadline.nextSleep();
    if (sleep.count() <= 0) return WAIT_TIMEOUT;
    if ((v & kWaitingBit) == 0) {
      if (!word.compare_exchange_strong(v, v | kWaitingBit)) continue;
      v |= kWaitingBit;
    }
    futexWait(&m.record().word, v, sleep, shared);
    slept = true;
  }
}

DWORD tryEvent(SharedObject& e) {
  auto word = atomicWord(e.record().word);
  std::uint32_t v = word.load(std::memory_order_acquire);
  if (v == 0) return WAIT_TIMEOUT;
  if (e.param != 0) return WAIT_OBJECT_0;  // manual reset: stays signalled
  return word.compare_exchange_strong(v, 0, std::memory_order_acquire) ? WAIT_OBJECT_0
                                                                       : WAIT_TIMEOUT;
}

DWORD trySemaphore(SharedObject& s) {
  auto word = atomicWord(s.record().word);
  std::uint32_t v = word.load(std::memory_order_acquire);
  while (static_cast<std::int32_t>(v) > 0) {
    if (word.compare_exchange_weak(v, v - 1, std::memory_order_acquire)) return WAIT_OBJECT_0;
  }
  return WAIT_TIMEOUT;
}

namespace {

// The wait loop of events and semaphores: sleeps on the word while it reads `idle`.
DWORD waitCounted(SharedObject& o, DWORD milliseconds, DWORD (*attempt)(SharedObject&)) {
  const Deadline deadline(milliseconds);
  auto waiters = atomicWord(o.record().waiters);
  for (;;) {
    if (o.broken()) return WAIT_FAILED;
    if (attempt(o) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
    const auto sleep = deadline.nextSleep();
    if (sleep.count() <= 0) return WAIT_TIMEOUT;
    waiters.fetch_add(1);
    const std::uint32_t v = atomicWord(o.record().word).load();
    const bool idle = o.kind() == ObjectKind::Event ? v == 0 : static_cast<std::int32_t>(v) <= 0;
    if (idle) futexWait(&o.record().word, v, sleep, !o.isPrivate());
    waiters.fetch_sub(1);
  }
}

}  // namespace

DWORD waitEvent(SharedObject& e, DWORD milliseconds) {
  const DWORD first = tryEvent(e);
  if (first != WAIT_TIMEOUT || milliseconds == 0) return first;
  return waitCounted(e, milliseconds, tryEvent);
}

DWORD waitSemaphore(SharedObject& s, DWORD milliseconds) {
  const DWORD first = trySemaphore(s);
  if (first != WAIT_TIMEOUT || milliseconds == 0) return first;
  return waitCounted(s, milliseconds, trySemaphore);
}

SharedObject* resolveObject(HANDLE handle, Kind kind) {
  const auto found = lookupHandleAs<ObjectHandle>(handle, kind);
  if (!found) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &found->object();
}

BOOL releaseMutex(SharedObject& m) {
  if (failedAsBroken(m)) return FALSE;
  if (m.ownerThread.load(std::memory_order_relaxed) != currentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m.recursion > 0) return TRUE;
  m.ownerThread.store(0, std::memory_order_relaxed);
  auto word = atomicWord(m.record().word);
  // Mostly nobody waits: one exchange from our own tag. Only our own ownership is given up;
  // a word that another writer changed is left alone.
  std::uint32_t current = m.tag() << 1;
  while (!word.compare_exchange_weak(current, 0, std::memory_order_release,
                                     std::memory_order_relaxed)) {
    if ((current >> 1) != m.tag()) return !failedAsBroken(m);
  }
  if (current & kWaitingBit) futexWake(&m.record().word, 1, !m.isPrivate());
  return !failedAsBroken(m);  // the release itself may have found the file cut
}

BOOL setEvent(SharedObject& e) {
  if (failedAsBroken(e)) return FALSE;
  atomicWord(e.record().word).store(1);
  if (atomicWord(e.record().waiters).load() != 0) {
    futexWake(&e.record().word, e.param != 0 ? INT_MAX : 1, !e.isPrivate());
  }
  return !failedAsBroken(e);
}

BOOL releaseSemaphore(SharedObject& s, LONG releaseCount, LONG* previousCount) {
  if (failedAsBroken(s)) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto maximum = static_cast<std::int64_t>(s.param);
  auto word = atomicWord(s.record().word);
  std::uint32_t current = word.load();
  for (;;) {
    const auto count = static_cast<std::int64_t>(static_cast<std::int32_t>(current));
    if (count < 0 || count > maximum || releaseCount > maximum - count) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (word.compare_exchange_weak(current, current + static_cast<std::uint32_t>(releaseCount))) {
      break;
    }
  }
  if (failedAsBroken(s)) return FALSE;
  if (previousCount != nullptr) *previousCount = static_cast<LONG>(current);
  if (atomicWord(s.record().waiters).load() != 0) {
    futexWake(&s.record().word, releaseCount, !s.isPrivate());
  }
  return TRUE;
}

}  // namespace win32::detail

namespace win32 {

using detail::findObject;
using detail::Kind;
using detail::ObjectKind;

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* /*security*/, BOOL initialOwner, const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  return detail::createMutex(initialOwner, text);
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* /*security*/, BOOL initialOwner, const WCHAR* name) {
  std::string text;
  if (!detail::objectNameFromW(name, text)) return nullptr;
  return detail::createMutex(initialOwner, text);
}

HANDLE OpenMutexA(DWORD /*access*/, BOOL /*inheritHandle*/, const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  return detail::openObject(ObjectKind::Mutex, Kind::Mutex, text);
}

HANDLE OpenMutexW(DWORD /*access*/, BOOL /*inheritHandle*/, const WCHAR* name) {
  std::string text;
  if (!detail::objectNameFromW(name, text)) return nullptr;
  return detail::openObject(ObjectKind::Mutex, Kind::Mutex, text);
}

BOOL ReleaseMutex(HANDLE mutex) {
  detail::SharedObject* m = findObject(mutex, Kind::Mutex);
  return m != nullptr && detail::releaseMutex(*m);
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*security*/, BOOL manualReset, BOOL initialState,
                    const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  return detail::createEvent(manualReset, initialState, text);
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* /*security*/, BOOL manualReset, BOOL initialState,
                    const WCHAR* name) {
  std::string text;
  if (!detail::objectNameFromW(name, text)) return nullptr;
  return detail::createEvent(manualReset, initialState, text);
}

HANDLE OpenEventA(DWORD /*access*/, BOOL /*inheritHandle*/, const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  return detail::openObject(ObjectKind::Event, Kind::Event, text);
}

BOOL SetEvent(HANDLE event) {
  detail::SharedObject* e = findObject(event, Kind::Event);
  return e != nullptr && detail::setEvent(*e);
}

BOOL ResetEvent(HANDLE event) {
  detail::SharedObject* e = findObject(event, Kind::Event);
  if (e == nullptr || detail::failedAsBroken(*e)) return FALSE;
  detail::atomicWord(e->record().word).store(0);
  return !detail::failedAsBroken(*e);
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* /*security*/, LONG initialCount, LONG maximumCount,
                        const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  return detail::createSemaphore(initialCount, maximumCount, text);
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* /*security*/, LONG initialCount, LONG maximumCount,
                        const WCHAR* name) {
  std::string text;
  if (!detail::objectNameFromW(name, text)) return nullptr;
  return detail::createSemaphore(initialCount, maximumCount, text);
}

HANDLE OpenSemaphoreA(DWORD /*access*/, BOOL /*inheritHandle*/, const char* name) {
  std::string text;
  if (!detail::objectNameFromA(name, text)) return nullptr;
  return detail::openObject(ObjectKind::Semaphore, Kind::Semaphore, text);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  detail::SharedObject* s = findObject(semaphore, Kind::Semaphore);
  return s != nullptr && detail::releaseSemaphore(*s, releaseCount, previousCount);
}

}  // namespace win32
