// Subcommands for the reader/writer lock tests: hold or try one side of a lock.
#include <cstdio>
#include <memory>
#include <string>

#include <qelutils/exception.h>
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

// hold-count NAME VALUE: holds only the reader count block of the lock NAME, with VALUE in it,
// until a line arrives: a count that outlived the lock's other objects.
const bool holdCount = registerChildCommand("hold-count", [](const std::vector<std::string>& a) {
  bool created = false;
  QelMmap count(4, (a.at(0) + "_COUNT").c_str(), created);
  const auto value = static_cast<std::uint32_t>(std::stoul(a.at(1)));
  auto* bytes = static_cast<unsigned char*>(count.data());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  signalReady();
  readLine();
  return 0;
});

}  // namespace
}  // namespace qel::test
