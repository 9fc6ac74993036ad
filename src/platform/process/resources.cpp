// Resources: tables of (type, name, bytes) that modules register at load, found by module.
#include <cstdint>
#include <cstdlib>
#include <link.h>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <vector>

#include <dlfcn.h>

#include <qelutils/win32.h>

namespace win32 {
namespace {

struct Table {
  const link_map* module;
  const ResourceEntry* entries;
  DWORD count;
};

// Registration runs in static constructors of other modules, so the table is built on first use.
std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}

std::vector<Table>& tables() {
  static std::vector<Table> list;
  return list;
}

// Modules are told apart by their dynamic linker entry: any address inside names its module.
const link_map* moduleOf(const void* address) {
  if (address == nullptr) {
    void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (self == nullptr) return nullptr;
    link_map* map = nullptr;
    const int result = dlinfo(self, RTLD_DI_LINKMAP, &map);
    dlclose(self);
    return result == 0 ? map : nullptr;
  }
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  return map;
}

bool isNumber(const char* id) { return reinterpret_cast<std::uintptr_t>(id) < 0x10000; }

// Win32 matches text ids without regard to case and numbers as "#n".
bool sameId(const char* wanted, const char* stored) {
  if (stored == nullptr) return false;
  if (isNumber(wanted)) {
    if (stored[0] != '#') return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(stored + 1, &end, 10);
    return end != stored + 1 && *end == '\0' && n == reinterpret_cast<std::uintptr_t>(wanted);
  }
  return strcasecmp(wanted, stored) == 0;
}

// The table entry that a handle returned by FindResourceA points into, if any.
bool isKnownEntry(HRSRC resource) {
  for (const Table& table : tables()) {
    if (resource >= table.entries && resource < table.entries + table.count) return true;
  }
  return false;
}

}  // namespace

BOOL RegisterModuleResources(const ResourceEntry* entries, DWORD count) {
  if (entries == nullptr && count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const link_map* module = moduleOf(entries);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(tableLock());
  tables().push_back({module, entries, count});
  return TRUE;
}

void UnregisterModuleResources(const ResourceEntry* entries) {
  std::lock_guard<std::mutex> hold(tableLock());
  auto& list = tables();
  std::erase_if(list, [entries](const Table& t) { return t.entries == entries; });
}

HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const link_map* wanted = moduleOf(module);
  if (wanted == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(tableLock());
  bool anyTable = false;
  bool anyType = false;
  for (const Table& table : tables()) {
    if (table.module != wanted) continue;
    anyTable = true;
    for (DWORD i = 0; i < table.count; ++i) {
      const ResourceEntry& entry = table.entries[i];
      if (!sameId(type, entry.type)) continue;
      anyType = true;
      if (sameId(name, entry.name)) return &entry;
    }
  }
  SetLastError(!anyTable ? ERROR_RESOURCE_DATA_NOT_FOUND
               : anyType ? ERROR_RESOURCE_NAME_NOT_FOUND
                         : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
  std::lock_guard<std::mutex> hold(tableLock());
  if (resource == nullptr || !isKnownEntry(resource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return resource->data;
}

const void* LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  std::lock_guard<std::mutex> hold(tableLock());
  if (resource == nullptr || !isKnownEntry(resource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return resource->size;
}

}  // namespace win32
