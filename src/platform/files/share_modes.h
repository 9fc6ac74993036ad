// Windows share modes among every opener through the layer, in every process on the machine.
//
// Each opened file has a companion lock file in the lock folder (one per device and inode).
// A handle keeps read locks (open-file-description locks, so they go with the handle or its
// process) on bytes that say what it accesses and what it denies; a gate byte serialises the
// check of a new opener against the holders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include <qelutils/win32.h>

namespace win32::detail {

// The name of the companion file of (device, inode) in the lock folder ("locks" inside the
// object folder).
struct CompanionName {
  char text[48];
};
CompanionName companionName(dev_t device, ino_t inode);

// The share-mode locks of one handle.
class ShareLock {
 public:
  ShareLock() = default;
  ~ShareLock() { release(); }
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;

  // Registers an opener of `file` (its device, inode, owner and mode) with GENERIC_READ,
  // GENERIC_WRITE and DELETE access and FILE_SHARE_ bits; ERROR_SUCCESS, ERROR_SHARING_VIOLATION
  // on a conflict or a companion that someone other than root, the caller or the file's owner
  // could remove, or another code when the lock folder cannot be used. An opener without read,
  // write or delete access takes nothing. A deletion
  // or rename may have passed between the caller's open and this registration: the caller
  // looks again whether its path still names the file.
  DWORD acquire(const struct stat& file, DWORD access, DWORD shareMode);

  // Drops the locks. The companion file stays for the next opener of the file (this process
  // may keep its descriptor for that); it goes, when nobody else holds it, once the file is
  // gone (`file`, the handle's descriptor, has no link left) or when the companion is one that
  // not every opener trusts.
  void release(int file = -1);

  // Gives the companion descriptor, locks and all, to the caller (to pass to another process);
  // this object then holds nothing. -1 when it held nothing.
  int detach();

  // Takes over a companion descriptor whose locks another process registered for (device,
  // inode); release() drops them as if this process had registered.
  void adopt(int fd, dev_t device, ino_t inode);

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  unsigned generation_ = 0;
  bool keepable_ = true;
  unsigned mode_ = 0;    // access and share bits, as the shared registrations are keyed
  bool joined_ = false;  // the registration is shared with other handles of this process
  // A new descriptor of the companion holding the same bytes as the shared one; -1 on failure.
  int copyRegistration(int shared) const;
};

// Lets go of the companion descriptors this process keeps for reopening files (also done at
// exit); the companion files stay for the next process.
void releaseParkedCompanions();

// A companion in the lock folder, for inspection: its file name and whether anybody holds a
// lock in it (a holder, or a process keeping it for its next opener).
struct CompanionListing {
  std::string name;
  bool held;
};
std::vector<CompanionListing> listCompanions();

// Removes the companions nobody holds that the caller may remove (its own, or any as root),
// after letting go of those this process keeps; returns how many went. An opener that opened
// one meanwhile notices and makes a new one.
std::size_t cleanCompanions();

// Runs `change` (a deletion or rename of `file`) unless an opener holds the file without
// FILE_SHARE_DELETE (then ERROR_SHARING_VIOLATION); no opener can register while it runs.
// Returns ERROR_SUCCESS or the code that `change` or the check produced.
DWORD whileNotDenyingDelete(const struct stat& file, const std::function<DWORD()>& change);

}  // namespace win32::detail
