// Inspection of the named objects that processes share: what is in the object folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qelutils/export.h>

// One named object: its name (prefix included) as its file name encodes it, its kind and its
// live holders. The name may hold any bytes: escape it before showing it.
struct QelObjectInfo {
  std::string name;  // the object's name, prefix included
  // "mutex", "event", "semaphore", "mapping"; "planted" for a file the layer did not make
  // under an object's name (a link, a pipe, a hard link, a file without the record), "version
  // N" for an object of another library version, "invalid" for a damaged record; "being made"
  // or "unfinished" (its creator died) for a file under a creator's temporary name; "companion"
  // for a share-mode companion ("locks/share-<device>-<inode>", 1 holder while anybody holds
  // or keeps it).
  std::string kind;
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

// Removes the objects that no process holds, plants nobody holds, companions nobody holds and
// the files of creators that died, where the caller may remove them; returns how many files
// went.
QEL_API std::size_t qelCleanObjects();

// A reader/writer lock by shared memory, from its objects in the object folder.
struct QelRWLockObjects {
  std::string name;                  // the base name, prefix included
  std::vector<std::string> objects;  // those of its access lock, data lock (and count) found
  bool readersKnown;                 // false when its block is missing, dead or unknown
  std::uint32_t readers;             // readers holding it, over all processes, when known
};

// Groups the objects of `objects` that make up reader/writer locks by shared memory, sorted by
// base name, and reads each one's reader count (without taking its lock).
QEL_API std::vector<QelRWLockObjects> qelListRWLocks(const std::vector<QelObjectInfo>& objects);
