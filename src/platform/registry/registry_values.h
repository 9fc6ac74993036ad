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

// The values as of one generation of the file, found by name in any case.
class ValuesCache {
 public:
  std::uint64_t generation = 0;  // 0: nothing loaded, or no longer what the file holds
  Snapshot snapshot;

  // The position of the value named `name` (any case), or npos.
  std::size_t position(const std::string& name) const;
  // The value named `name` (any case), or null.
  const RegValue* find(const std::string& name) const;
  // Adds a value that is not there yet.
  void add(RegValue value);
  // Removes the value at `position`.
  void erase(std::size_t position);
  // Takes the values of another generation.
  void reset(std::uint64_t newGeneration, Snapshot&& values);

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  // Built on the second look-up within one generation: a writer that looks once does not pay
  // for it, a reader that keeps asking gets it.
  mutable std::unordered_map<std::string, std::size_t> index_;
  mutable bool indexed_ = false;
  mutable unsigned lookups_ = 0;
};

// Brings `cache` up to date with the file: one read of the header when nothing changed.
// 0; ERROR_KEY_DELETED; ERROR_REGISTRY_CORRUPT when the file is not a values file; ERROR_BUSY
// when a writer holds it past the wait; or the code of a failed read.
LSTATUS refreshValues(int fd, ValuesCache& cache);

// Under the file's write lock, brings the cache up to date, lets `change` edit it (it returns
// 0 to write the result, anything else to stop with that status, having changed nothing) and
// makes the result the file's current values. The fd must be open for writing. When the write
// fails, the cache is marked stale and read again next time.
LSTATUS updateValues(int fd, ValuesCache& cache,
                     const std::function<LSTATUS(ValuesCache&)>& change);

// Marks the file's key as deleted, under the write lock, so its other handles see it.
LSTATUS markValuesDeleted(int fd);

// Writes a new values file for a key named `keyName` to `fd` (made empty, open for writing).
LSTATUS writeNewValuesFile(int fd, const std::string& keyName);

}  // namespace win32::detail
