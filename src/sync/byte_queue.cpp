/*
 * Queues bytes first in, first out across a chain of blocks. putData appends to the blocks in
 * active_ and calls grow when they lack room; getData drains them from the front and moves blocks
 * that report full() to spare_, where grow looks before it allocates. Both lists own their blocks,
 * and lock_ guards them.
 */
#include <algorithm>
#include <iterator>
#include <new>

#include <qelutils/bytequeue.h>
#include <qelutils/exception.h>

#include "src/foundation/throw.h"

namespace {

// A new block of `size` octets, or null when it cannot be made.
QelByteBuffer* makeBlock(std::uint32_t size) {
  auto* block = new (std::nothrow) QelByteBuffer(size);
  // A block can be constructed and still report itself not alive; it is deleted so that callers
  // test only for null.
  if (block != nullptr && !block->isAlive()) {
    delete block;
    return nullptr;
  }
  return block;
}

}  // namespace

QelByteQueue::QelByteQueue(std::uint32_t blockSize, std::uint32_t blockCount)
    : alive_(false), blockSize_(blockSize) {
  QelScopedLock hold(lock_);
  alive_ = true;
  // No exception leaves this block: a failure only clears alive_, and the blocks made so far stay
  // in active_ for the destructor.
  try {
    for (std::uint32_t i = 0; i < blockCount; ++i) {
      QelByteBuffer* block = makeBlock(blockSize);
      if (block == nullptr) {
        alive_ = false;
        break;
      }
      try {
        active_.push_back(block);
      } catch (...) {
        delete block;
        throw;
      }
    }
  } catch (...) {
    alive_ = false;
  }
}

QelByteQueue::~QelByteQueue() {
  QelScopedLock hold(lock_);
  for (QelByteBuffer* block : active_) delete block;
  for (QelByteBuffer* block : spare_) delete block;
  active_.clear();
  spare_.clear();
}

// Runs under the lock_ its caller holds. With 20 needed and two empty spares of 16, the first
// leaves 4, the second covers it, and 20 is returned.
std::uint64_t QelByteQueue::grow(std::uint64_t needed) {
  const std::uint64_t asked = needed;
  for (auto it = spare_.begin(); it != spare_.end();) {
    // Taken before the splice, after which `it` belongs to active_ and would step through the
    // wrong list.
    auto next = std::next(it);
    const std::uint32_t room = (*it)->freeSize();
    if (room != 0) {
      active_.splice(active_.end(), spare_, it);
      needed -= std::min<std::uint64_t>(needed, room);
      if (needed == 0) return asked;
    }
    it = next;
  }
  const auto size = static_cast<std::uint32_t>(std::max<std::uint64_t>(needed, blockSize_));
  QelByteBuffer* block = makeBlock(size);
  if (block == nullptr)
    qel::detail::qelThrow(QelError::NoMemory, "QelByteQueue::grow queue operation");
  try {
    active_.push_back(block);
  } catch (const std::bad_alloc&) {
    delete block;
    qel::detail::qelThrow(QelError::NoMemory, "QelByteQueue::grow queue operation");
  }
  return size;
}

void QelByteQueue::putData(unsigned char* source, const std::uint32_t& count) {
  QelScopedLock hold(lock_);
  const std::uint32_t total = count;
  if (total == 0 || source == nullptr) return;
  // Room for all of it is secured before the first byte is copied, so a throw from grow leaves the
  // queued bytes as they were.
  std::uint64_t free = 0;
  for (QelByteBuffer* block : active_) free += block->freeSize();
  while (total > free) free += grow(total - free);
  std::uint32_t written = 0;
  for (QelByteBuffer* block : active_) {
    if (written == total) break;
    written += block->putBuffer(source + written, total - written);
  }
}

std::uint32_t QelByteQueue::getData(unsigned char** target, std::uint32_t* count) {
  QelScopedLock hold(lock_);
  if (count == nullptr) return 0;
  if (target == nullptr || *target == nullptr) {
    *count = 0;
    return 0;
  }
  std::uint64_t available = 0;
  for (QelByteBuffer* block : active_) available += block->alreadyUsedSize();
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, available));
  std::uint32_t taken = 0;
  for (QelByteBuffer* block : active_) {
    if (taken == n) break;
    // getBuffer gets a copy of the pointer, so the caller's *target stays at the start of its
    // buffer.
    unsigned char* at = *target + taken;
    taken += block->getBuffer(&at, n - taken);
  }
  *count = n;
  for (auto it = active_.begin(); it != active_.end();) {
    auto next = std::next(it);
    if ((*it)->full()) {
      (*it)->init();
      spare_.splice(spare_.end(), active_, it);
    }
    it = next;
  }
  return n;
}

std::uint32_t QelByteQueue::getSize() {
  QelScopedLock hold(lock_);
  std::uint64_t size = 0;
  for (QelByteBuffer* block : active_) size += block->alreadyUsedSize();
  // The count is 32-bit: past 4 GiB it says "at least this much" rather than wrapping.
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

void QelByteQueue::clear() {
  QelScopedLock hold(lock_);
  // The blocks stay in active_, so the next putData can fill them before it needs grow.
  for (QelByteBuffer* block : active_) block->init();
}
