// Reading and changing a key's values file through its descriptor alone (no path), so that a
// descriptor received from the broker works as well as one opened here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include <qelutils/win32.h>

#include "src/platform/registry_format.h"

namespace win32::detail {

// The values as of one generation of the file, with an index by folded name.
struct ValuesCache {
  std::uint64_t generation = 0;  // 0: nothing loaded yet
  Snapshot snapshot;
  std::unordered_map<std::string, std::size_t> index;

  // The value named `name` (any case), or null.
  const RegValue* find(const std::string& name) const;
};

// Brings `cache` up to date with the file: one read of the header when nothing changed.
// 0; ERROR_KEY_DELETED; ERROR_REGISTRY_CORRUPT when the file is not a values file; ERROR_BUSY
// when a writer holds it past the wait; or the code of a failed read.
LSTATUS refreshValues(int fd, ValuesCache& cache);

// Under the file's write lock, reads the current values, lets `change` edit a copy (it returns
// 0 to write it, anything else to stop with that status) and makes the copy current. The fd
// must be open for writing. The cache ends up current either way.
LSTATUS updateValues(int fd, ValuesCache& cache, const std::function<LSTATUS(Snapshot&)>& change);

// Marks the file's key as deleted, under the write lock, so its other handles see it.
LSTATUS markValuesDeleted(int fd);

// Writes a new values file for a key named `keyName` to `fd` (made empty, open for writing).
LSTATUS writeNewValuesFile(int fd, const std::string& keyName);

}  // namespace win32::detail
