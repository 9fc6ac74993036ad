// The repository of data folders, folder creation, module resources and COM allocation.
#pragma once

#include <cstdint>

#include <qelutils/export.h>
#include <qelutils/win32.h>

// Finds resource `name` of `type` in `module` (null: the executable); false when it has none.
// `data` stays valid while the module is loaded. Throws code 2 when it cannot be loaded.
QEL_API bool qelGetResourceData(win32::HINSTANCE module, const char* type, const char* name,
                                const void*& data, std::uint32_t& size);
