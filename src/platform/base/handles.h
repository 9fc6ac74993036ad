// The process-wide handle table: every HANDLE the layer gives out names one typed object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <qelutils/win32.h>

namespace win32::detail {

// What a handle refers to.
enum class Kind { File, Mapping, Mutex, Event, Semaphore, Thread, RegistryKey };

// An object held by the table; its destructor releases what the handle owned.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The object's kind, checked before a call uses it.
  virtual Kind kind() const = 0;
};

// Adds an object and returns its new handle; null with ERROR_NO_SYSTEM_RESOURCES when full.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

// The object behind a handle when it has kind `K`, else null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle, Kind kind) {
  auto object = lookupHandle(handle);
  if (object && object->kind() == kind) return std::static_pointer_cast<T>(object);
  if (object) SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Removes a handle; its object goes when the last user lets it go.
bool removeHandle(HANDLE handle);

// Hold and release the table's lock around fork(), so that a child never inherits it held by a
// thread it does not have; the lock guards in-memory work only, so a fork waits for no one else.
void lockHandleTable() noexcept;
void unlockHandleTable() noexcept;

// A count that grows with every handle removed: a per-thread cache of lookups stays valid
// while it is unchanged.
extern std::atomic<std::uint64_t> gHandleGeneration;
inline std::uint64_t handleGeneration() {
  return gHandleGeneration.load(std::memory_order_acquire);
}

}  // namespace win32::detail
