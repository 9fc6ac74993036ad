#include "src/platform/faults/guarded_ranges.h"

#include <algorithm>
#include <new>
#include <sched.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/faults/fault_signals.h"

namespace win32::detail {
namespace {

// Every named object holds one range and every view of a mapping one more. The table grows by
// chunks of fixed size, made by the callers that register ranges and published through atomic
// pointers, never freed: the signal handler only follows pointers and reads atomics, it never
// allocates or locks.
constexpr std::size_t kChunkRanges = 1024;
// 2^20 ranges: more than the descriptors or mappings a process may have.
constexpr std::size_t kMaxChunks = 1024;
constexpr std::size_t kMaxRanges = kChunkRanges * kMaxChunks;

struct Range {
  std::atomic<std::uint32_t> claimed{0};
  std::atomic<std::uint32_t> repairing{0};  // handlers inside this range right now
  std::atomic<std::uintptr_t> start{0};     // 0: no range
  std::atomic<std::uintptr_t> end{0};
  std::atomic<int> protection{0};
  std::atomic<int> fd{-1};               // the file mapped there
  std::atomic<std::uint64_t> offset{0};  // where `start` lies in it
  std::atomic<std::atomic<std::uint32_t>*> broken{nullptr};
};

std::atomic<Range*> gChunks[kMaxChunks];
// One past the highest range ever claimed: the handler looks no further. A range's chunk is
// published before the range is claimed, so every index below this has its chunk.
std::atomic<std::size_t> gInUse{0};
// Where a search for a free range starts (a hint: below it all were claimed when it was set).
std::atomic<std::size_t> gFreeHint{0};
// Kept here so that the handler need not ask for it.
std::atomic<std::uintptr_t> gPage{0};

// The range with index `i`, or null when its chunk does not exist (yet).
Range* rangeAt(std::size_t i) {
  Range* chunk = gChunks[i / kChunkRanges].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[i % kChunkRanges];
}

// The chunk that holds index `i`, made when it is missing; null when memory is short.
Range* chunkFor(std::size_t i) {
  std::atomic<Range*>& slot = gChunks[i / kChunkRanges];
  Range* chunk = slot.load(std::memory_order_acquire);
  if (chunk != nullptr) return chunk;
  auto* fresh = new (std::nothrow) Range[kChunkRanges];
  if (fresh == nullptr) return nullptr;
  if (slot.compare_exchange_strong(chunk, fresh, std::memory_order_acq_rel)) return fresh;
  delete[] fresh;  // another thread made it first
  return chunk;
}

// Claims a free range at an index in [from, to); -1 when none is free there.
long claimIn(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    Range* chunk = chunkFor(i);
    if (chunk == nullptr) return -1;
    Range& r = chunk[i % kChunkRanges];
    std::uint32_t expected = 0;
    if (r.claimed.load(std::memory_order_relaxed) != 0 ||
        !r.claimed.compare_exchange_strong(expected, 1)) {
      continue;
    }
    return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

int guardMappedRange(void* start, std::size_t length, int protection,
                     std::atomic<std::uint32_t>* broken, int fd, std::uint64_t offset) {
  installFaultHandlers();
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  gPage.store(page);
  const auto low = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t high = low + (length + page - 1) / page * page;
  const std::size_t hint = std::min(gFreeHint.load(), kMaxRanges);
  long found = claimIn(hint, kMaxRanges);
  if (found < 0) found = claimIn(0, hint);
  if (found < 0) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return -1;
  }
  const auto i = static_cast<std::size_t>(found);
  Range& r = *rangeAt(i);
  std::size_t seen = gInUse.load();
  while (seen < i + 1 && !gInUse.compare_exchange_weak(seen, i + 1)) {
  }
  // Raised past what this search found claimed, unless a range below was freed meanwhile.
  std::size_t seenHint = hint;
  if (i >= hint) gFreeHint.compare_exchange_strong(seenHint, i + 1);
  r.protection.store(protection);
  r.broken.store(broken);
  r.fd.store(fd);
  r.offset.store(offset);
  // The end last: a handler that sees it sees the rest.
  r.start.store(low);
  r.end.store(high);
  return static_cast<int>(i);
}

void unguardMappedRange(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= kMaxRanges) return;
  Range* found = rangeAt(static_cast<std::size_t>(id));
  if (found == nullptr) return;
  Range& r = *found;
  r.end.store(0);
  r.start.store(0);
  // A handler that found the range before it was cleared finishes before the caller unmaps it,
  // so that its pages never land on whatever is mapped there next.
  while (r.repairing.load() != 0) sched_yield();
  r.broken.store(nullptr);
  r.claimed.store(0);
  std::size_t hint = gFreeHint.load();
  while (hint > static_cast<std::size_t>(id) &&
         !gFreeHint.compare_exchange_weak(hint, static_cast<std::size_t>(id))) {
  }
}

bool repairMappedRange(std::uintptr_t address) {
  const std::size_t inUse = std::min(gInUse.load(), kMaxRanges);
  for (std::size_t i = 0; i < inUse; ++i) {
    Range* found = rangeAt(i);
    if (found == nullptr) continue;
    Range& r = *found;
    r.repairing.fetch_add(1);
    // The end first: start is cleared after it, so a start of 0 means the range is going.
    const std::uintptr_t high = r.end.load();
    const std::uintptr_t low = r.start.load();
    if (low == 0 || address < low || address >= high) {
      r.repairing.fetch_sub(1);
      continue;
    }
    const std::uintptr_t page = gPage.load();
    std::uintptr_t from = address - address % page;
    // Only what the file no longer holds is replaced (fstat is async-signal-safe): a fault
    // inside the file is not a cut, and pages still shared must stay shared.
    struct stat info;
    if (fstat(r.fd.load(), &info) == 0) {
      const auto size = static_cast<std::uint64_t>(info.st_size);
      const std::uint64_t offset = r.offset.load();
      const std::uint64_t held = size > offset ? (size - offset + page - 1) / page * page : 0;
      if (held >= high - low || address < low + held) {
        r.repairing.fetch_sub(1);
        return false;
      }
      from = low + static_cast<std::uintptr_t>(held);
    }
    // Flagged first: a thread that meets the new pages without faulting then sees the flag.
    if (std::atomic<std::uint32_t>* broken = r.broken.load()) broken->store(1);
    void* fresh = mmap(reinterpret_cast<void*>(from), high - from, r.protection.load(),
                       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    r.repairing.fetch_sub(1);
    return fresh != MAP_FAILED;
  }
  return false;
}

}  // namespace win32::detail
