#include <atomic>
#include <map>
#include <string>
#include <utility>

#include <qelutils/objects.h>
#include <qelutils/win32.h>

#include "src/base/endian.h"
#include "src/sync/rwlock_layout.h"

namespace {

namespace layout = qel::detail::rwlock;

// The suffixes of a lock's objects and the kind each must have: an access lock and a data
// lock block, or (the first layout, of older library versions) an access lock, a semaphore and
// a count block.
constexpr std::pair<const char*, const char*> kParts[] = {{"_ACCESS_LOCK", "mutex"},
                                                          {"_DATA_LOCK", "mapping"},
                                                          {"_DATA_LOCK", "semaphore"},
                                                          {"_COUNT", "mapping"}};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The readers in the live block `name`, of the first layout (`counted`: a count alone) or of
// the current one; false when it cannot be read or is of another version.
bool readCount(const std::string& name, bool counted, std::uint32_t& readers) {
  win32::HANDLE mapping = win32::OpenFileMappingA(win32::FILE_MAP_READ, win32::FALSE, name.c_str());
  if (mapping == nullptr) return false;
  const std::uint32_t size = counted ? 4 : layout::kBlockSize;
  const void* view = win32::MapViewOfFile(mapping, win32::FILE_MAP_READ, 0, 0, size);
  bool known = false;
  if (view != nullptr) {
    if (counted) {
      readers = qel::detail::le::load32(view);
      known = true;
    } else {
      const auto* words = static_cast<const std::uint32_t*>(view);
      const std::uint32_t state = std::atomic_ref<const std::uint32_t>(words[layout::kStateWord])
                                      .load(std::memory_order_relaxed);
      known = words[layout::kMagicWord] == layout::kMagic &&
              words[layout::kVersionWord] == layout::kVersion;
      readers = state & layout::kReaders;
    }
    win32::UnmapViewOfFile(view);
  }
  win32::CloseHandle(mapping);
  return known;
}

}  // namespace

std::vector<QelRWLockObjects> qelListRWLocks(const std::vector<QelObjectInfo>& objects) {
  std::map<std::string, QelRWLockObjects> locks;
  std::map<std::string, const QelObjectInfo*> counts;
  for (const QelObjectInfo& o : objects) {
    for (const auto& [suffix, kind] : kParts) {
      if (o.kind != kind || !endsWith(o.name, suffix)) continue;
      const std::string base = o.name.substr(0, o.name.size() - std::string(suffix).size());
      QelRWLockObjects& lock = locks[base];
      lock.name = base;
      lock.objects.push_back(o.name);
      if (std::string(kind) == "mapping") counts[base] = &o;
    }
  }
  std::vector<QelRWLockObjects> result;
  for (auto& [base, lock] : locks) {
    if (lock.objects.size() < 2) continue;  // one object alone is just a lock of that name
    lock.readersKnown = false;
    lock.readers = 0;
    // A dead block is left alone: opening it would clear it away.
    const auto count = counts.find(base);
    if (count != counts.end() && count->second->holders > 0) {
      lock.readersKnown =
          readCount(count->second->name, endsWith(count->second->name, "_COUNT"), lock.readers);
    }
    result.push_back(std::move(lock));
  }
  return result;
}
