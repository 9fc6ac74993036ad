#include <exception>
#include <string>

#include <qelutils/lock.h>
#include <qelutils/probe.h>
#include <qelutils/win32.h>

#include "src/foundation/throw.h"
#include "src/platform/objects/sync_objects.h"

namespace {

using qel::detail::qelThrowWin32;

// The object name: machine-wide ("Global\\" kept as part of the text) where the system has
// that namespace; null stays null.
std::string objectName(const char* name) {
  if (qelutil(3) != 0) return std::string("Global\\") + name;
  return name;
}

using win32::detail::Kind;
using win32::detail::SharedObject;

// The object behind a handle just made, kept beside the handle; the handle stays open for the
// lock's life, so the object does too. A handle that names none (never expected) is closed and
// the creation reported failed.
void* resolved(void*& handle, Kind kind, const char* call) {
  void* object = win32::detail::resolveObject(handle, kind);
  if (object == nullptr) {
    win32::CloseHandle(handle);
    handle = nullptr;
    win32::SetLastError(win32::ERROR_INVALID_HANDLE);
    qelThrowWin32(QelError::System, call);
  }
  return object;
}

SharedObject& objectOf(void* object) { return *static_cast<SharedObject*>(object); }

// Named lock waits: signalled or abandoned is taken, a time-out is false, else an error.
bool waitFor(void* object, Kind kind, std::uint32_t timeout) {
  switch (win32::detail::waitObject(objectOf(object), kind, timeout)) {
    case win32::WAIT_OBJECT_0:
      return true;
    case win32::WAIT_TIMEOUT:
      return false;
    default:
      qelThrowWin32(QelError::System, "WaitForSingleObject");
  }
}

}  // namespace

QelLockable::~QelLockable() = default;

QelCriticalSection::QelCriticalSection() = default;
QelCriticalSection::~QelCriticalSection() = default;
bool QelCriticalSection::lock(std::uint32_t /*timeout*/) { return false; }
void QelCriticalSection::lock() { section_.lock(); }
void QelCriticalSection::unlock() { section_.unlock(); }

QelGlobalLock::QelGlobalLock(const char* name) : handle_(nullptr), object_(nullptr) {
  win32::SECURITY_ATTRIBUTES* security = nullptr;
  // Every user of the machine may open, wait on and release it.
  int everyone = 1;
  win32::SECURITY_ATTRIBUTES attributes{sizeof(win32::SECURITY_ATTRIBUTES), &everyone, win32::TRUE};
  if (qelutil(0) != 0) security = &attributes;
  const std::string full = name != nullptr ? objectName(name) : std::string();
  handle_ = win32::CreateMutexA(security, win32::FALSE, name != nullptr ? full.c_str() : nullptr);
  if (handle_ == nullptr) qelThrowWin32(QelError::System, "CreateMutex");
  object_ = resolved(handle_, Kind::Mutex, "CreateMutex");
}

QelGlobalLock::~QelGlobalLock() {
  if (handle_ != nullptr) win32::CloseHandle(handle_);
}

bool QelGlobalLock::lock(std::uint32_t timeout) {
  const win32::DWORD result = win32::detail::waitObject(objectOf(object_), Kind::Mutex, timeout);
  if (result == win32::WAIT_OBJECT_0 || result == win32::WAIT_ABANDONED) return true;
  if (result == win32::WAIT_TIMEOUT) return false;
  qelThrowWin32(QelError::System, "WaitForSingleObject");
}

void QelGlobalLock::lock() { lock(0xFFFFFFFF); }

void QelGlobalLock::unlock() {
  if (!win32::detail::releaseMutex(objectOf(object_))) {
    qelThrowWin32(QelError::System, "ReleaseMutex");
  }
}

QelGlobalLockByEvent::QelGlobalLockByEvent(const char* name) : handle_(nullptr), object_(nullptr) {
  const std::string full = name != nullptr ? objectName(name) : std::string();
  handle_ = win32::CreateEventA(nullptr, win32::FALSE, win32::TRUE,
                                name != nullptr ? full.c_str() : nullptr);
  if (handle_ == nullptr) qelThrowWin32(QelError::System, "CreateEvent");
  object_ = resolved(handle_, Kind::Event, "CreateEvent");
}

QelGlobalLockByEvent::~QelGlobalLockByEvent() {
  if (handle_ != nullptr) win32::CloseHandle(handle_);
}

bool QelGlobalLockByEvent::lock(std::uint32_t timeout) {
  return waitFor(object_, Kind::Event, timeout);
}

void QelGlobalLockByEvent::lock() { lock(0xFFFFFFFF); }

void QelGlobalLockByEvent::unlock() {
  if (!win32::detail::setEvent(objectOf(object_))) qelThrowWin32(QelError::System, "SetEvent");
}

QelGlobalLockBySemaphore::QelGlobalLockBySemaphore(const char* name)
    : handle_(nullptr), object_(nullptr) {
  const std::string full = name != nullptr ? objectName(name) : std::string();
  handle_ = win32::CreateSemaphoreA(nullptr, 1, 1, name != nullptr ? full.c_str() : nullptr);
  if (handle_ == nullptr) qelThrowWin32(QelError::System, "CreateSemaphore");
  object_ = resolved(handle_, Kind::Semaphore, "CreateSemaphore");
}

QelGlobalLockBySemaphore::~QelGlobalLockBySemaphore() {
  if (handle_ != nullptr) win32::CloseHandle(handle_);
}

bool QelGlobalLockBySemaphore::lock(std::uint32_t timeout) {
  return waitFor(object_, Kind::Semaphore, timeout);
}

void QelGlobalLockBySemaphore::lock() { lock(0xFFFFFFFF); }

void QelGlobalLockBySemaphore::unlock() {
  if (!win32::detail::releaseSemaphore(objectOf(object_), 1, nullptr)) {
    qelThrowWin32(QelError::System, "ReleaseSemaphore");
  }
}

QelScopedLock::QelScopedLock(QelLockable& lock)
    : lock_(lock), uncaught_(std::uncaught_exceptions()) {
  lock_.lock();
}

QelScopedLock::~QelScopedLock() noexcept(false) {
  if (std::uncaught_exceptions() > uncaught_) {
    // Another exception is unwinding: a second one would end the process.
    try {
      lock_.unlock();
    } catch (...) {
    }
    return;
  }
  lock_.unlock();
}
