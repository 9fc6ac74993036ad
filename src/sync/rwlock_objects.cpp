#include <map>
#include <string>
#include <utility>

#include <qelutils/objects.h>
#include <qelutils/win32.h>

#include "src/base/endian.h"

namespace {

// The suffixes of a lock's three objects and the kind each must have.
constexpr std::pair<const char*, const char*> kParts[] = {
    {"_ACCESS_LOCK", "mutex"}, {"_DATA_LOCK", "semaphore"}, {"_COUNT", "mapping"}};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The count in the live block `name`; false when it cannot be read.
bool readCount(const std::string& name, std::uint32_t& readers) {
  win32::HANDLE mapping = win32::OpenFileMappingA(win32::FILE_MAP_READ, win32::FALSE, name.c_str());
  if (mapping == nullptr) return false;
  const void* view = win32::MapViewOfFile(mapping, win32::FILE_MAP_READ, 0, 0, 4);
  if (view != nullptr) {
    readers = qel::detail::le::load32(view);
    win32::UnmapViewOfFile(view);
  }
  win32::CloseHandle(mapping);
  return view != nullptr;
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
      if (std::string(suffix) == "_COUNT") counts[base] = &o;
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
      lock.readersKnown = readCount(count->second->name, lock.readers);
    }
    result.push_back(std::move(lock));
  }
  return result;
}
