#include <atomic>
#include <optional>
#include <string>

#include <qelutils/mmap.h>
#include <qelutils/rwlock.h>
#include <qelutils/win32.h>

#include "src/base/endian.h"

namespace {

namespace le = qel::detail::le;

// One object's name; a null base name makes unnamed objects, a lock private to this object.
struct Part {
  Part(const char* name, const char* suffix) : null(name == nullptr) {
    if (!null) text = std::string(name) + suffix;
  }
  const char* c_str() const { return null ? nullptr : text.c_str(); }
  bool null;
  std::string text;
};

}  // namespace

struct QelRWLockBySharedMemory::Impl {
  // Readers: the first one in takes the data lock for all of them, the last one out gives it
  // back; the count is touched only under the access lock.
  class ReadLock : public QelLockable {
   public:
    explicit ReadLock(Impl& rw) : rw_(rw) {}
    bool lock(std::uint32_t timeout) override {
      QelScopedLock hold(rw_.accessLock);
      const std::uint32_t count = rw_.count();
      if (count == 0 && !rw_.dataLock->lock(timeout)) return false;
      rw_.setCount(count + 1);
      ++held_;
      return true;
    }
    void lock() override { lock(win32::INFINITE); }
    void unlock() override {
      QelScopedLock hold(rw_.accessLock);
      // Unmatched, it would take another reader's place, or wrap a count of 0 and let the next
      // reader in beside a writer.
      const std::uint32_t count = rw_.count();
      if (held_ == 0 || count == 0) return;
      --held_;
      rw_.setCount(count - 1);
      if (count == 1) rw_.dataLock->unlock();
    }

   private:
    Impl& rw_;
    std::uint32_t held_ = 0;  // under the access lock
  };

  class WriteLock : public QelLockable {
   public:
    explicit WriteLock(Impl& rw) : rw_(rw) {}
    bool lock(std::uint32_t timeout) override {
      if (!rw_.dataLock->lock(timeout)) return false;
      ++held_;
      return true;
    }
    void lock() override { lock(win32::INFINITE); }
    void unlock() override {
      // Unmatched, it would give the readers' data lock to a writer.
      std::uint32_t held = held_.load();
      do {
        if (held == 0) return;
      } while (!held_.compare_exchange_weak(held, held - 1));
      rw_.dataLock->unlock();
    }

   private:
    Impl& rw_;
    std::atomic<std::uint32_t> held_{0};
  };

  explicit Impl(const char* name)
      : accessLock(Part(name, "_ACCESS_LOCK").c_str()), readLock(*this), writeLock(*this) {
    QelScopedLock hold(accessLock);
    // Made under the access lock, so that no other process makes or joins them in between.
    win32::SetLastError(win32::ERROR_SUCCESS);
    dataLock.emplace(Part(name, "_DATA_LOCK").c_str());
    const bool freshData = win32::GetLastError() != win32::ERROR_ALREADY_EXISTS;
    bool created = false;
    readerCount.emplace(4, Part(name, "_COUNT").c_str(), created);
    // A fresh data lock means no process holds this lock (a holder keeps all three objects),
    // so no reader is in: a count left by a holder that died while its count block outlived
    // its data lock must not let the next reader skip the data lock beside a writer.
    if (created || freshData) setCount(0);
  }

  std::uint32_t count() const { return le::load32(readerCount->data()); }
  void setCount(std::uint32_t value) { le::store32(readerCount->data(), value); }

  QelGlobalLock accessLock;
  std::optional<QelGlobalLockBySemaphore> dataLock;
  // Declared after the data lock, so it is closed first: the count never outlives it here.
  std::optional<QelMmap> readerCount;
  ReadLock readLock;
  WriteLock writeLock;
};

QelRWLockBySharedMemory::QelRWLockBySharedMemory(const char* name) : impl_(new Impl(name)) {}

QelRWLockBySharedMemory::~QelRWLockBySharedMemory() { delete impl_; }

QelLockable& QelRWLockBySharedMemory::getReadLock() { return impl_->readLock; }

QelLockable& QelRWLockBySharedMemory::getWriteLock() { return impl_->writeLock; }
