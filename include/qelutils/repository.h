// The repository of data folders, folder creation, module resources and COM allocation.
#pragma once

#include <cstdint>

#include <qelutils/export.h>
#include <qelutils/win32.h>

// Finds resource `name` of `type` in `module` (null: the executable); false when it has none.
// `data` stays valid while the module is loaded. Throws code 2 when it cannot be loaded.
QEL_API bool qelGetResourceData(win32::HINSTANCE module, const char* type, const char* name,
                                const void*& data, std::uint32_t& size);

#include <string>

// The first repository folder: the default set by the program, else the "Repository" setting
// (folders separated by ";"), followed in both cases by the executable's folder. Empty when
// there is none. Throws nothing of its own.
QEL_API std::string qelGetRepository();
// Sets `path` to the first repository folder holding file `name` and returns true; else to the
// name in the first folder and returns false (empty `path` with no folder at all).
QEL_API bool qelResolveRepositoryFile(const char* name, std::string& path);
// Sets (null: clears) the program's default folders, ";"-separated; the list is built anew on
// the next query.
QEL_API void qelSetRepositoryDefault(const char* folders);
// Makes every missing folder above the last component of `path` (never the last component
// itself: "c.txt" and "/x" need nothing). True when the folder part exists afterwards.
QEL_API bool qelMkdirHier(const std::string& path);

namespace QelComUtil {
// Memory handed across the broker's interface, from the COM task allocator. Holds no data.
class QEL_API ComAllocator {
 public:
  // A block of `size` bytes, never null; throws code 4 ("CoTaskMemAlloc(size)") without memory.
  static void* allocate(std::uint32_t size);
  // Gives a block back; null is accepted.
  static void free(void* block);
};
}  // namespace QelComUtil
