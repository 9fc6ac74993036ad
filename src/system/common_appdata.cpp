// The facade's shared application-data folder (slot 1).
#include <qelutils/syscalls.h>

// No shared folder is worked out yet: callers get null and work without one.
const win32::WCHAR* QelSysCalls::getCommonAppdataQuelba() { return nullptr; }
