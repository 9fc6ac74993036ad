// Subcommands for the reader/writer lock tests: hold or try one side of a lock.
#include <cstdio>
#include <memory>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/mmap.h>
#include <qelutils/rwlock.h>

#include "child_main.h"

namespace qel::test {
namespace {

std::unique_ptr<QelRWLock> makeLock(const std::string& kind, const std::string& name) {
  if (kind == "file") return std::make_unique<QelRWLockByFile>(name.c_str());
  if (kind == "shm") return std::make_unique<QelRWLockBySharedMemory>(name.c_str());
  return nullptr;
}

QelLockable& side(QelRWLock& lock, const std::string& which) {
  return which == "write" ? lock.getWriteLock() : lock.getReadLock();
}

// rwlock KIND NAME SIDE hold: takes the side, says ready, and holds it until a line arrives
// (or the process is killed). rwlock KIND NAME SIDE try MS: exit 0 when lock(MS) takes it, 1 on
// time-out. An exception is exit 3.
const bool rwlock = registerChildCommand("rwlock", [](const std::vector<std::string>& a) {
  try {
    auto lock = makeLock(a.at(0), a.at(1));
    if (!lock) return 2;
    QelLockable& l = side(*lock, a.at(2));
    if (a.at(3) == "hold") {
      l.lock();
      signalReady();
      readLine();
      l.unlock();
      return 0;
    }
    if (!l.lock(static_cast<std::uint32_t>(std::stoul(a.at(4))))) return 1;
    l.unlock();
    return 0;
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
});

// hold-first-layout NAME: holds the objects of the lock NAME as the first layout made them (an
// access lock, a one-count semaphore for the data lock, a four-byte reader count) until a line
// arrives: a process of an older library version.
const bool holdFirstLayout =
    registerChildCommand("hold-first-layout", [](const std::vector<std::string>& a) {
      const std::string& name = a.at(0);
      QelGlobalLock access((name + "_ACCESS_LOCK").c_str());
      QelGlobalLockBySemaphore data((name + "_DATA_LOCK").c_str());
      bool created = false;
      QelMmap count(4, (name + "_COUNT").c_str(), created);
      signalReady();
      readLine();
      return 0;
    });

}  // namespace
}  // namespace qel::test
