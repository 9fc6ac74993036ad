// One side of the file reader/writer lock: the lock file held open with a sharing mode.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/lock.h>

namespace qel::detail {

class QelFileLock : public QelLockable {
 public:
  // The read side shares the file with readers; the write side shares it with nobody.
  QelFileLock(const char* path, bool write);
  // Closes the file if it is still open.
  ~QelFileLock() override;
  // Opens the file, or counts one more hold; retries a held file every 100 ms within
  // `timeout`. Throws code 22 for any other failure.
  bool lock(std::uint32_t timeout) override;
  void lock() override;
  // Counts one hold less and closes the file with the last; nothing when not held. Throws
  // code 23 when the close fails.
  void unlock() override;

 private:
  std::string path_;
  void* file_;
  std::uint32_t count_;
  QelCriticalSection guard_;
  bool write_;
};

}  // namespace qel::detail
