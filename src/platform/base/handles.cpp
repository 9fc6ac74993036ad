/*
 * Maps handle values to shared objects through one table under one mutex. A handle is its slot
 * number in disguise, so freed slots, and with them handle values, are used again.
 */
#include "src/platform/base/handles.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace win32::detail {
namespace {

// Handles start above 0 and step by 4, as Windows handles do, so that a small integer
// mistaken for a handle is rarely valid.
constexpr std::uintptr_t kFirst = 4;
// Slot 0 is handle 4 and slot 2 is handle 12; 14 is refused as off the step.
constexpr std::uintptr_t kStep = 4;
constexpr std::size_t kMaxHandles = 1u << 20;

struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<std::size_t> freeSlots;
};

Table& table() {
  // Never destroyed: handles may still be closed from static destructors of other modules.
  static Table* instance = new Table;
  return *instance;
}

// Checks only the form of the value; callers compare the slot with the table's size under the
// lock.
bool slotOf(HANDLE handle, std::size_t& slot) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value < kFirst || (value - kFirst) % kStep != 0) return false;
  slot = (value - kFirst) / kStep;
  return true;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  std::size_t slot;
  if (!t.freeSlots.empty()) {
    slot = t.freeSlots.back();
    t.freeSlots.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    // Freed slots are taken first, so this limits handles open at once, not handles ever made.
    if (t.slots.size() >= kMaxHandles) {
      SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return nullptr;
    }
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>(kFirst + slot * kStep);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
  Table& t = table();
  std::size_t slot;
  if (slotOf(handle, slot)) {
    std::lock_guard guard(t.lock);
    // The copy is made under the lock, so the object outlives a CloseHandle on another thread
    // while the caller uses it.
    if (slot < t.slots.size() && t.slots[slot]) return t.slots[slot];
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool removeHandle(HANDLE handle) {
  Table& t = table();
  std::shared_ptr<KernelObject> released;  // destroyed outside the table's lock
  std::size_t slot;
  if (slotOf(handle, slot)) {
    std::lock_guard guard(t.lock);
    if (slot < t.slots.size() && t.slots[slot]) {
      released = std::move(t.slots[slot]);
      t.slots[slot].reset();
      // Raised before the slot is offered for reuse, so a cached lookup goes stale before the same
      // value can name another object.
      gHandleGeneration.fetch_add(1, std::memory_order_release);
      t.freeSlots.push_back(slot);
    }
  }
  if (!released) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

std::atomic<std::uint64_t> gHandleGeneration{0};

// The mutex is not recursive: the holder must not insert, look up or remove a handle until it
// unlocks.
void lockHandleTable() noexcept { table().lock.lock(); }

void unlockHandleTable() noexcept { table().lock.unlock(); }

}  // namespace win32::detail

namespace win32 {

BOOL CloseHandle(HANDLE handle) { return detail::removeHandle(handle) ? TRUE : FALSE; }

}  // namespace win32
