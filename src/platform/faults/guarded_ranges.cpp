#include "src/platform/faults/guarded_ranges.h"

#include <sched.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/faults/fault_signals.h"

namespace win32::detail {
namespace {

// Every named object holds one range and every view of a mapping one more.
constexpr std::size_t kRanges = 4096;

// Plain atomics only: the signal handler reads them, and none may allocate or lock.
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

Range gRanges[kRanges];
// One past the highest range ever claimed: the handler looks no further.
std::atomic<std::size_t> gInUse{0};
// Kept here so that the handler need not ask for it.
std::atomic<std::uintptr_t> gPage{0};

}  // namespace

int guardMappedRange(void* start, std::size_t length, int protection,
                     std::atomic<std::uint32_t>* broken, int fd, std::uint64_t offset) {
  installFaultHandlers();
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  gPage.store(page);
  const auto low = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t high = low + (length + page - 1) / page * page;
  for (std::size_t i = 0; i < kRanges; ++i) {
    Range& r = gRanges[i];
    std::uint32_t expected = 0;
    if (!r.claimed.compare_exchange_strong(expected, 1)) continue;
    std::size_t seen = gInUse.load();
    while (seen < i + 1 && !gInUse.compare_exchange_weak(seen, i + 1)) {
    }
    r.protection.store(protection);
    r.broken.store(broken);
    r.fd.store(fd);
    r.offset.store(offset);
    // The end last: a handler that sees it sees the rest.
    r.start.store(low);
    r.end.store(high);
    return static_cast<int>(i);
  }
  SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return -1;
}

void unguardMappedRange(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= kRanges) return;
  Range& r = gRanges[id];
  r.end.store(0);
  r.start.store(0);
  // A handler that found the range before it was cleared finishes before the caller unmaps it,
  // so that its pages never land on whatever is mapped there next.
  while (r.repairing.load() != 0) sched_yield();
  r.broken.store(nullptr);
  r.claimed.store(0);
}

bool repairMappedRange(std::uintptr_t address) {
  const std::size_t inUse = gInUse.load();
  for (std::size_t i = 0; i < inUse && i < kRanges; ++i) {
    Range& r = gRanges[i];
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
