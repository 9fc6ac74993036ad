/*
 * Keeps one fixed block of octets that is filled behind its unread part and drained from the
 * front. readOffset_ marks the first unread octet and used_ counts those after it, so space
 * already read comes back only through init(). Reads, writes and size queries each take the
 * block's own lock.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include <qelutils/bytequeue.h>

namespace {

// Holds a block's own lock for a scope. Nothing under it can throw (copies and counters), so
// it skips the unwinding checks of QelScopedLock on this hot path.
class Hold {
 public:
  // The qualified name binds the call at compile time, so no virtual dispatch is paid.
  explicit Hold(QelCriticalSection& lock) : lock_(lock) { lock_.QelCriticalSection::lock(); }
  ~Hold() { lock_.QelCriticalSection::unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  QelCriticalSection& lock_;
};

}  // namespace

QelByteBuffer::QelByteBuffer(std::uint32_t capacity)
    : data_(new (std::nothrow) unsigned char[capacity]),
      used_(0),
      capacity_(capacity),
      readOffset_(0),
      alive_(data_ != nullptr) {}

QelByteBuffer::~QelByteBuffer() {
  lock();
  delete[] data_;
  data_ = nullptr;
  unlock();
}

void QelByteBuffer::init() {
  Hold hold(*this);
  used_ = 0;
  readOffset_ = 0;
}

std::uint32_t QelByteBuffer::putBuffer(unsigned char* source, std::uint32_t count) {
  Hold hold(*this);
  // With usable() at 10, after 6 octets put and 4 read, readOffset_ is 4 and used_ is 2: at most 4
  // more fit.
  const std::uint32_t n = std::min(count, usable() - readOffset_ - used_);
  if (n == 0 || source == nullptr) return 0;
  std::memcpy(data_ + readOffset_ + used_, source, n);
  used_ += n;
  return n;
}

std::uint32_t QelByteBuffer::getBuffer(unsigned char** target, std::uint32_t count) {
  Hold hold(*this);
  const std::uint32_t n = std::min(count, used_);
  if (n == 0 || target == nullptr || *target == nullptr) return 0;
  std::memcpy(*target, data_ + readOffset_, n);
  readOffset_ += n;
  used_ -= n;
  return n;
}

std::uint32_t QelByteBuffer::alreadyUsedSize() {
  Hold hold(*this);
  return used_;
}

std::uint32_t QelByteBuffer::freeSize() {
  Hold hold(*this);
  return usable() - readOffset_ - used_;
}

bool QelByteBuffer::full() {
  Hold hold(*this);
  // Tests the read position, not the fill: a block full of unread octets gives false.
  return readOffset_ == capacity_;
}

bool QelByteBuffer::empty() { return !full(); }
