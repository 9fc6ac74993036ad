#include "src/foundation/log_mutex.h"

#include <string>

#include <qelutils/exception.h>
#include <qelutils/win32.h>

namespace qel::detail {

LogMutex::Taken LogMutex::take() {
  const std::uint64_t now = win32::GetTickCount64();
  if (!lock_) {
    if (now < makeAgainAt_) return Taken::Unusable;
    // The line is still written: the thread's last message stays its caller's.
    std::string& lastMessage = QelTls::getData().lastMessage;
    std::string saved = lastMessage;
    try {
      lock_ = std::make_unique<QelGlobalLock>(name_);
    } catch (const QELExceptionImpl&) {
      // A file planted under the name: made again later, once root may have removed it.
      lastMessage = std::move(saved);
      makeAgainAt_ = now + kBackOff;
      return Taken::Unusable;
    }
  }
  // After a wait that timed out, only tries: a holder that never lets go costs nothing more.
  const bool quiet = now < quietUntil_;
  try {
    if (lock_->lock(quiet ? 0 : kWaitBound)) {
      quietUntil_ = 0;
      return Taken::Held;
    }
  } catch (const QELExceptionImpl&) {
    // A record that another user damaged.
    lock_.reset();
    makeAgainAt_ = now + kBackOff;
    return Taken::Unusable;
  }
  if (!quiet) quietUntil_ = win32::GetTickCount64() + kBackOff;
  return Taken::Without;
}

void LogMutex::release() noexcept {
  try {
    lock_->unlock();
  } catch (...) {
    // Another user overwrote the record: nothing of ours is held any more.
  }
}

}  // namespace qel::detail
