// Thread-local slots. One pthread key holds each thread's block of slot values, so the block
// outlives the other keys' destructors and the thread-detach hooks can still read every slot.
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>

#include <qelutils/win32.h>

#include "src/platform/process/thread_detach.h"

namespace win32 {
namespace {

// As many slots as Windows offers (64 plus the 1024 of its expansion).
constexpr DWORD kSlots = 1088;
constexpr std::size_t kMaxHooks = 8;

// Per slot, a sequence number: odd while allocated. A value stored under an older number
// belongs to a freed slot and reads as null, as TlsFree clears the slot in every thread.
std::array<std::atomic<std::uint32_t>, kSlots> gSequence{};
std::array<std::atomic<detail::ThreadDetachHook>, kMaxHooks> gHooks{};

struct Entry {
  std::uint32_t sequence = 0;
  void* value = nullptr;
};

struct Block {
  std::vector<Entry> entries;
};

void endThread(void* data) noexcept;

pthread_key_t blockKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    if (pthread_key_create(&k, endThread) != 0) std::terminate();
    return k;
  }();
  return key;
}

void endThread(void* data) noexcept {
  auto* block = static_cast<Block*>(data);
  // The key reads null while its destructor runs: put the block back for the hooks.
  pthread_setspecific(blockKey(), block);
  for (const auto& slot : gHooks) {
    if (const auto hook = slot.load(std::memory_order_acquire)) hook();
  }
  pthread_setspecific(blockKey(), nullptr);
  delete block;
}

Block* currentBlock(bool create) {
  const pthread_key_t key = blockKey();
  auto* block = static_cast<Block*>(pthread_getspecific(key));
  if (block == nullptr && create) {
    block = new (std::nothrow) Block;
    if (block == nullptr) return nullptr;
    if (pthread_setspecific(key, block) != 0) {
      delete block;
      return nullptr;
    }
  }
  return block;
}

bool allocated(DWORD index, std::uint32_t& sequence) {
  if (index >= kSlots) return false;
  sequence = gSequence[index].load(std::memory_order_acquire);
  return (sequence & 1u) != 0;
}

// At unload, after the library's own detach: the key's destructor would otherwise point into
// unmapped code. Blocks of threads still running are left, as their slot values are.
__attribute__((destructor(101))) void releaseBlockKey() {
  const pthread_key_t key = blockKey();
  delete static_cast<Block*>(pthread_getspecific(key));
  pthread_setspecific(key, nullptr);
  pthread_key_delete(key);
}

}  // namespace

DWORD TlsAlloc() {
  (void)blockKey();
  for (DWORD i = 0; i < kSlots; ++i) {
    std::uint32_t seq = gSequence[i].load(std::memory_order_relaxed);
    while ((seq & 1u) == 0) {
      if (gSequence[i].compare_exchange_weak(seq, seq + 1, std::memory_order_acq_rel)) return i;
    }
  }
  SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  std::uint32_t seq;
  if (!allocated(index, seq) ||
      !gSequence[index].compare_exchange_strong(seq, seq + 1, std::memory_order_acq_rel)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

void* TlsGetValue(DWORD index) {
  std::uint32_t seq;
  if (!allocated(index, seq)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Success clears the last error, so a caller can tell a stored null from a failure.
  SetLastError(ERROR_SUCCESS);
  const Block* block = currentBlock(false);
  if (block == nullptr || index >= block->entries.size()) return nullptr;
  const Entry& entry = block->entries[index];
  return entry.sequence == seq ? entry.value : nullptr;
}

BOOL TlsSetValue(DWORD index, void* value) {
  std::uint32_t seq;
  if (!allocated(index, seq)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Block* block = currentBlock(value != nullptr);
  if (block == nullptr) {
    if (value == nullptr) return TRUE;  // nothing stored yet: null already
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (index >= block->entries.size() && value == nullptr) return TRUE;
  try {
    if (index >= block->entries.size()) block->entries.resize(index + 1);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  block->entries[index] = Entry{seq, value};
  return TRUE;
}

namespace detail {

bool addThreadDetachHook(ThreadDetachHook hook) {
  (void)blockKey();
  for (const auto& slot : gHooks) {
    if (slot.load(std::memory_order_acquire) == hook) return true;
  }
  for (auto& slot : gHooks) {
    ThreadDetachHook empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook, std::memory_order_acq_rel)) return true;
  }
  return false;
}

bool watchThreadDetach() {
  if (currentBlock(true) != nullptr) return true;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return false;
}

void endThreadNow() noexcept {
  if (Block* block = currentBlock(false)) endThread(block);
}

}  // namespace detail
}  // namespace win32
