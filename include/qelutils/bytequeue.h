// Octet containers for a producer and a consumer on different threads.
//
// QelByteBuffer is one fixed block, written at its end and read from its front; it never wraps,
// so once everything it can hold has been written and read it is spent until init(). A
// QelByteQueue is an unbounded first-in first-out queue made of such blocks: it starts with
// equal blocks, recycles spent ones and adds blocks when data does not fit. Any number of threads
// may use one buffer or one queue; a queue takes its own lock, then a block's. Neither is copied.
#pragma once

#include <cstdint>
#include <list>

#include <qelutils/export.h>
#include <qelutils/lock.h>

// One block of octets; locks itself (its operations nest).
class QEL_API QelByteBuffer : public QelCriticalSection {
 public:
  // Allocates `capacity` octets; on failure isAlive() is false and the block holds nothing.
  explicit QelByteBuffer(std::uint32_t capacity);
  // Frees the block.
  ~QelByteBuffer() override;

  // Empties the block and frees all its space again.
  void init();
  // Copies min(count, freeSize()) octets to the end of the data; returns that number.
  std::uint32_t putBuffer(unsigned char* source, std::uint32_t count);
  // Copies min(count, alreadyUsedSize()) octets from the front to *target (not advanced) and
  // drops them; returns that number.
  std::uint32_t getBuffer(unsigned char** target, std::uint32_t count);
  // Octets written and not yet read.
  std::uint32_t alreadyUsedSize();
  // Octets that can still be written before the next init().
  std::uint32_t freeSize();
  // Everything the block can hold has been written and read.
  bool full();
  // Not full().
  bool empty();
  // False when the allocation failed; read without locking.
  bool isAlive() const { return alive_; }

 private:
  // The capacity that may be used: 0 when the allocation failed.
  std::uint32_t usable() const { return data_ != nullptr ? capacity_ : 0; }

  unsigned char* data_;
  std::uint32_t used_;
  std::uint32_t capacity_;  // as asked, also when the allocation failed
  std::uint32_t readOffset_;
  bool alive_;
};

// An unbounded queue of octets made of blocks.
class QEL_API QelByteQueue {
 public:
  // Makes `blockCount` blocks of `blockSize` octets; never throws: isAlive() says whether it
  // could.
  explicit QelByteQueue(std::uint32_t blockSize = 16384, std::uint32_t blockCount = 3);
  // Destroys every block.
  virtual ~QelByteQueue();
  QelByteQueue(const QelByteQueue&) = delete;
  QelByteQueue& operator=(const QelByteQueue&) = delete;

  // Appends `count` octets, adding blocks as needed; throws code 4 ("QelByteQueue::grow queue
  // operation") when a block cannot be made, before any octet of this call is written.
  void putData(unsigned char* source, const std::uint32_t& count);
  // Takes up to *count octets into *target (not advanced); sets *count to the number taken and
  // returns it.
  std::uint32_t getData(unsigned char** target, std::uint32_t* count);
  // Octets queued; 0xFFFFFFFF when 4 GiB or more are queued (the count saturates).
  std::uint32_t getSize();
  // Drops everything queued; the blocks stay in use.
  void clear();
  // False when construction failed.
  bool isAlive() const { return alive_; }

 private:
  // Makes room for `needed` more octets from spent blocks or a new one; under lock_.
  std::uint64_t grow(std::uint64_t needed);

  bool alive_;
  std::uint32_t blockSize_;
  QelCriticalSection lock_;
  std::list<QelByteBuffer*> active_;  // owned; in queue order
  std::list<QelByteBuffer*> spare_;   // owned; spent and reset, kept for reuse
};
