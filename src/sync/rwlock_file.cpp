/*
 * Builds a reader-writer lock from two file locks on one path, told apart by their flag; the
 * references handed out die with the lock object.
 */
#include <qelutils/rwlock.h>

#include "src/sync/file_lock.h"

QelRWLock::~QelRWLock() = default;

struct QelRWLockByFile::Impl {
  explicit Impl(const char* path) : read(path, false), write(path, true) {}
  qel::detail::QelFileLock read;
  qel::detail::QelFileLock write;
};

QelRWLockByFile::QelRWLockByFile(const char* path) : impl_(new Impl(path)) {}

QelRWLockByFile::~QelRWLockByFile() { delete impl_; }

QelLockable& QelRWLockByFile::getReadLock() { return impl_->read; }

QelLockable& QelRWLockByFile::getWriteLock() { return impl_->write; }
