// The layer's settings (environment variables), each read once per process.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

namespace win32::detail {

// The folder of named objects, share-mode locks and named shared memory: QEL_OBJECT_DIR, else
// the first shared folder (/run/qelutils, /dev/shm/qelutils) that root owns with mode 1777, else
// a folder of the caller's own uid (/dev/shm/qelutils-<uid>, shared by that user's processes).
const std::string& objectDir();

// True when objectDir() is shared by every user; false for QEL_OBJECT_DIR or the caller's own.
bool objectDirShared();

// How objectDir() picks: `setting` (may be null) over the first acceptable of `shared`, else
// `own`. Root may make a missing shared folder; nobody else does. Exposed for tests.
struct ObjectDirChoice {
  std::string path;
  bool shared;
};
ObjectDirChoice chooseObjectDir(const char* setting, const std::vector<std::string>& shared,
                                const std::string& own);

// Whether a folder may carry objects: a shared one only when root owns it with mode 1777; a
// private one when the caller or root owns it and nobody else may write it unless it is sticky.
bool folderAcceptable(const struct stat& info, bool shared);

// A descriptor of the object folder without following links, opened on first success and kept
// (-1 on failure, with the last error set; the next call tries again). Names inside it are
// opened relative to this descriptor.
int objectDirFd();

// The common application-data folder: QEL_COMMON_APPDATA, else /var/lib.
const std::string& commonAppdataDir();

// The handle broker's socket: QEL_BROKER_SOCKET, else /run/qel-broker/broker.sock.
const std::string& brokerSocketPath();

// The user the broker must run as: QEL_BROKER_UID, else 0 (root).
unsigned brokerUid();

// The store root (QEL_REGISTRY_ROOT, default /var/lib/qelutils/registry), read once.
const std::string& registryRoot();

}  // namespace win32::detail
