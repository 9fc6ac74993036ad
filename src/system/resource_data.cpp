// Reading a module's embedded resources.
#include <cstdint>
#include <string>

#include <qelutils/repository.h>
#include <qelutils/win32.h>

#include "src/foundation/throw.h"

namespace {

// A numbered resource is shown as "#n", the form Win32 also accepts for it.
std::string idText(const char* id) {
  // Win32 passes a numeric id in the pointer itself, below 0x10000, so it must not be read as a
  // string: 101 becomes "#101".
  const auto value = reinterpret_cast<std::uintptr_t>(id);
  if (value < 0x10000) return "#" + std::to_string(value);
  return id;
}

}  // namespace

// A resource that is not found gives false; a failure after that throws, as does a size of zero.
// The bytes are not copied: `data` points into the module's own memory, so it must not be freed
// and holds only while the module stays loaded.
bool qelGetResourceData(win32::HINSTANCE module, const char* type, const char* name,
                        const void*& data, std::uint32_t& size) {
  win32::HRSRC found = win32::FindResourceA(module, name, type);
  if (found == nullptr) return false;
  win32::HGLOBAL loaded = win32::LoadResource(module, found);
  if (loaded == nullptr) qel::detail::qelThrowWin32(2, "LoadResource(" + idText(name) + ")");
  data = win32::LockResource(loaded);
  if (data == nullptr) qel::detail::qelThrowWin32(2, "LockResource(" + idText(name) + ")");
  size = win32::SizeofResource(module, found);
  if (size == 0) qel::detail::qelThrowWin32(2, "SizeofResource(" + idText(name) + ")");
  return true;
}
