// Reader/writer locks across processes: many readers or one writer at a time, in any process.
//
// getReadLock() and getWriteLock() return locks that live as long as the reader/writer lock;
// lock and unlock them, usually through QelScopedLock. Time-outs bound the wait for the other
// side (readers for a writer, a writer for readers). None of these is copied.
#pragma once

#include <qelutils/export.h>
#include <qelutils/lock.h>

// The interface of the reader/writer locks.
class QEL_API QelRWLock {
 public:
  virtual ~QelRWLock();
  // The lock that readers take.
  virtual QelLockable& getReadLock() = 0;
  // The lock that a writer takes.
  virtual QelLockable& getWriteLock() = 0;

 protected:
  QelRWLock() = default;
  QelRWLock(const QelRWLock&) = delete;
  QelRWLock& operator=(const QelRWLock&) = delete;
};

// One lock word (a writer bit and a reader count) in named shared memory ("Global\\" + name +
// "_DATA_LOCK"), set up under a named mutex (name + "_ACCESS_LOCK"). Every user of the machine
// shares them by name. The block carries its layout's version: a lock of that name made by a
// library version of another layout is refused (code 2), never shared.
//
// An unlock without a matching lock on the same lock object does nothing. A process that dies
// holding a read or the write lock cannot give it back: until every process has closed the
// lock, writers wait for it (after a killed writer, readers too), but a writer never shares it
// with a reader. Once no process holds the lock's objects, it starts again free.
class QEL_API QelRWLockBySharedMemory : public QelRWLock {
 public:
  // Creates or opens the two objects; throws code 2 as the named locks and QelMmap do, and when
  // the name is a lock of another layout.
  explicit QelRWLockBySharedMemory(const char* name);
  ~QelRWLockBySharedMemory() override;
  QelLockable& getReadLock() override;
  QelLockable& getWriteLock() override;

 private:
  struct Impl;
  Impl* impl_;
};

// Sharing modes of one lock file: readers open it sharing read, a writer opens it sharing
// nothing. The file is created if missing and never written, read or deleted; a symbolic link
// or anything but a regular file in its place is refused.
//
// Holding counts per lock object, not per thread: it excludes other processes, not the threads
// of the holding process from each other. Waits retry every 100 ms. A holder that dies, however
// it dies, lets go at once (its open file goes with it).
class QEL_API QelRWLockByFile : public QelRWLock {
 public:
  // Refers to the lock file `path`; opens nothing yet. lock() throws code 22 when the file
  // cannot be opened for another reason than the other side holding it, unlock() code 23.
  explicit QelRWLockByFile(const char* path);
  ~QelRWLockByFile() override;
  QelLockable& getReadLock() override;
  QelLockable& getWriteLock() override;

 private:
  struct Impl;
  Impl* impl_;
};
