#include <algorithm>
#include <cstring>
#include <new>

#include <qelutils/bytequeue.h>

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
  QelScopedLock hold(*this);
  used_ = 0;
  readOffset_ = 0;
}

std::uint32_t QelByteBuffer::putBuffer(unsigned char* source, std::uint32_t count) {
  QelScopedLock hold(*this);
  const std::uint32_t n = std::min(count, usable() - readOffset_ - used_);
  if (n == 0 || source == nullptr) return 0;
  std::memcpy(data_ + readOffset_ + used_, source, n);
  used_ += n;
  return n;
}

std::uint32_t QelByteBuffer::getBuffer(unsigned char** target, std::uint32_t count) {
  QelScopedLock hold(*this);
  const std::uint32_t n = std::min(count, used_);
  if (n == 0 || target == nullptr || *target == nullptr) return 0;
  std::memcpy(*target, data_ + readOffset_, n);
  readOffset_ += n;
  used_ -= n;
  return n;
}

std::uint32_t QelByteBuffer::alreadyUsedSize() {
  QelScopedLock hold(*this);
  return used_;
}

std::uint32_t QelByteBuffer::freeSize() {
  QelScopedLock hold(*this);
  return usable() - readOffset_ - used_;
}

bool QelByteBuffer::full() {
  QelScopedLock hold(*this);
  return readOffset_ == capacity_;
}

bool QelByteBuffer::empty() { return !full(); }
