// Registry keys as handle-table objects, and the walk from a key and a sub-key path to one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qelutils/win32.h>

#include "src/platform/base/handles.h"
#include "src/platform/registry/registry_values.h"

namespace win32::detail {

// An open key: its folder, its values file (-1 only for a store root that has none yet), the
// writers' lock file (-1 for a handle that may not write, or was given none), the access it
// was opened with, and the values as last read.
class RegistryKey : public KernelObject {
 public:
  RegistryKey(int folderFd, int valuesFd, int writersFd, REGSAM granted, std::string keyPath);
  ~RegistryKey() override;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  Kind kind() const override { return Kind::RegistryKey; }

  const int folder;
  const int values;
  const int writers;
  const REGSAM access;
  const std::string path;  // below HKEY_LOCAL_MACHINE as opened, the last name as stored
  std::mutex lock;         // guards `cache` and orders this handle's calls
  ValuesCache cache;
};

// The key object of a handle (HKEY_LOCAL_MACHINE: the store root), or null with the status.
// With `makeRoot` (a call that writes), root makes a missing store root and its parents (0755).
std::shared_ptr<RegistryKey> resolveKey(HKEY key, LSTATUS& status, bool makeRoot);

// Opens (with `create`, creates) the key `subKey` (UTF-8, "\\"-separated) below `base`;
// `created` tells whether the last component was made by this call.
LSTATUS openKey(const std::shared_ptr<RegistryKey>& base, const std::string& subKey, REGSAM access,
                bool create, bool& created, std::shared_ptr<RegistryKey>& result);

// Deletes the key `subKey` below `base`: 5 while it has sub-keys or the caller may not.
LSTATUS deleteKey(const std::shared_ptr<RegistryKey>& base, const std::string& subKey);

// The stored names of the sub-keys of `key`, in a stable order.
LSTATUS listSubKeys(const RegistryKey& key, std::vector<std::string>& names);

// True when the access asks for a right that changes the store.
bool wantsWrite(REGSAM access);

// A status from an errno value, as the registry reports it.
LSTATUS registryStatusFromErrno(int error);

}  // namespace win32::detail
