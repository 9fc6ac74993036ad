// Inspection of the named objects that processes share: what is in the object folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qelutils/export.h>

// One named object: its name as given (prefix included), its kind and its live holders.
struct QelObjectInfo {
  std::string name;
  std::string kind;       // "mutex", "event", "semaphore", "mapping", or "invalid" for a stray file
  std::uint32_t holders;  // processes holding it now; 0 for a dead one not yet cleared away
};

// The object folder in use.
QEL_API std::string qelObjectFolder();

// True when the object folder is shared by every user; false when it is this user's own (no
// acceptable shared folder) or set with QEL_OBJECT_DIR.
QEL_API bool qelObjectFolderShared();

// The objects in the object folder, sorted by name. Holds none of them; never throws
// for a file it cannot read (it is listed as "invalid").
QEL_API std::vector<QelObjectInfo> qelListObjects();
