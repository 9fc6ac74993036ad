// The layer's settings (environment variables), each read once per process.
#pragma once

#include <string>

namespace win32::detail {

// The folder of named objects, share-mode locks and named shared memory: QEL_OBJECT_DIR, else
// /run/qelutils when it exists and is writable, else /dev/shm/qelutils (made with mode 1777).
const std::string& objectDir();

// A descriptor of the object folder, opened once without following links (-1 on failure, with
// the last error set). Names inside it are opened relative to this descriptor.
int objectDirFd();

// The common application-data folder: QEL_COMMON_APPDATA, else /var/lib.
const std::string& commonAppdataDir();

}  // namespace win32::detail
