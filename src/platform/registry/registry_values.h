// Reading and changing a key's values file through its descriptor alone (no path), so that a
// descriptor received from the broker works as well as one opened here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include <qelutils/win32.h>

#include "src/platform/registry/registry_format.h"

namespace win32::detail {

// The name of a key folder's writers' lock file, beside its values file.
inline constexpr char kWritersLockName[] = ".lock";

// The values as of one generation of the file, found by name in any case.
class ValuesCache {
 public:
  std::uint64_t generation = 0;  // 0: nothing loaded, or no longer what the file holds
  // Where the loaded snapshot lies and its checksum: with the generation, what tells that the
  // file still names these values (generations start again after the largest one).
  std::uint64_t offset = 0;
  std::uint32_t crc = 0;
  Snapshot snapshot;

  // The position of the value named `name` (any case), or npos.
  std::size_t position(const std::string& name) const;
  // The value named `name` (any case), or null.
  const RegValue* find(const std::string& name) const;
  // Adds a value that is not there yet.
  void add(RegValue value);
  // Removes the value at `position`.
  void erase(std::size_t position);
  // Takes the values of the snapshot that `slot` names.
  void reset(const Slot& slot, Snapshot&& values);
  // True when `slot` names the snapshot loaded.
  bool holds(const Slot& slot) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  // Built on the second look-up within one generation: a writer that looks once does not pay
  // for it, a reader that keeps asking gets it.
  mutable std::unordered_map<std::string, std::size_t> index_;
  mutable bool indexed_ = false;
  mutable unsigned lookups_ = 0;
};

// Brings `cache` up to date with the file: one read of the header when nothing changed.
// Readers take no lock, so no reader can hold up a writer. 0; ERROR_KEY_DELETED;
// ERROR_REGISTRY_CORRUPT when the file is not a values file; ERROR_BUSY when writers kept
// replacing what it read for the whole wait; or the code of a failed read.
LSTATUS refreshValues(int fd, ValuesCache& cache);

// Opens (making it when missing and the caller may) the lock file of the key folder `folder`,
// on which its writers serialise: only the store's owner can open it, so no reader can lock it.
// The descriptor, or -1 with `status` set.
int openWritersLock(int folder, LSTATUS& status);

// Under the writers' lock (`writers`: the key's lock file; -1 for a handle that has none,
// which then locks the values file as writers did before the lock file), brings the cache up
// to date, lets `change` edit it (it returns 0 to write the result, anything else to stop with
// that status, having changed nothing) and makes the result the file's current values. The fd
// must be open for writing. When the write fails, the cache is marked stale and read again
// next time. ERROR_NO_SYSTEM_RESOURCES when the key would pass kMaxValues or kMaxSnapshot;
// ERROR_BUSY when another writer holds the lock past the wait (at most 10 s).
LSTATUS updateValues(int fd, int writers, ValuesCache& cache,
                     const std::function<LSTATUS(ValuesCache&)>& change);

// Marks the file's key as deleted, under the writers' lock, so its other handles see it.
LSTATUS markValuesDeleted(int fd, int writers);

// Writes a new values file for a key named `keyName` to `fd` (made empty, open for writing).
LSTATUS writeNewValuesFile(int fd, const std::string& keyName);

}  // namespace win32::detail
