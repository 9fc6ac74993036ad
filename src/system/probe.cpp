#include <atomic>

#include <qelutils/probe.h>
#include <qelutils/win32.h>

#include "src/platform/process/process_info.h"

namespace {

// The process-wide findings. Two threads that work a value out at once store the same value.
std::atomic<std::int32_t> osGeneration{0};
std::atomic<std::int32_t> groupLevel{0};
std::atomic<bool> debuggerSeen{false};

// This system stands for the NT family, version 6 or later.
std::int32_t generation() {
  std::int32_t g = osGeneration.load(std::memory_order_relaxed);
  if (g == 0) {
    g = 4;
    osGeneration.store(g, std::memory_order_relaxed);
  }
  return g;
}

std::int32_t queryGroupLevel() {
  if (generation() == 1) return groupLevel.load(std::memory_order_relaxed);
  const std::int32_t known = groupLevel.load(std::memory_order_relaxed);
  if (known != 0) return known;
  // A level of 0 (a failed query) is not kept, so the next query asks again.
  const std::int32_t level = win32::detail::effectiveGroupLevel();
  groupLevel.store(level, std::memory_order_relaxed);
  return level;
}

std::int32_t queryDebugger() {
  if (debuggerSeen.load(std::memory_order_relaxed)) return 1;
  if (!win32::IsDebuggerPresent()) return 0;
  debuggerSeen.store(true, std::memory_order_relaxed);
  return 1;
}

}  // namespace

extern "C" std::int32_t qelutil(std::int32_t query) {
  switch (query) {
    case 0:
      return generation() >= 2 ? 1 : 0;
    case 1:
      return queryGroupLevel();
    case 2:
      return queryDebugger();
    case 3:
      return generation() >= 3 ? 1 : 0;
    case 4:
      return generation() >= 4 ? 1 : 0;
    default:
      return 0;
  }
}
