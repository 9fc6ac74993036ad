// Subcommands for the kernel-object tests: hold, wait on, scribble over objects.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/probe.h>
#include <qelutils/win32.h>

#include "child_main.h"

namespace qel::test {
namespace {

using namespace win32;

DWORD number(const std::string& text) { return static_cast<DWORD>(std::stoul(text)); }

// Exit status of a wait: 0 signalled, 1 time-out, 2 abandoned, 3 failed.
int waitStatus(DWORD result) {
  switch (result) {
    case WAIT_OBJECT_0:
      return 0;
    case WAIT_TIMEOUT:
      return 1;
    case WAIT_ABANDONED:
      return 2;
    default:
      return 3;
  }
}

// hold-mutex NAME: owns the mutex until told "release" (then exits 0) or killed.
const bool holdMutex = registerChildCommand("hold-mutex", [](const std::vector<std::string>& a) {
  HANDLE m = CreateMutexA(nullptr, FALSE, a.at(0).c_str());
  if (m == nullptr || WaitForSingleObject(m, 5000) != WAIT_OBJECT_0) return 3;
  signalReady();
  if (readLine() == "release" && !ReleaseMutex(m)) return 4;
  readLine();  // stay a holder until told to go
  return 0;
});

// global-lock NAME: holds QelGlobalLock(NAME) until a line arrives, then unlocks and exits.
const bool globalLock = registerChildCommand("global-lock", [](const std::vector<std::string>& a) {
  QelGlobalLock lock(a.at(0).c_str());
  lock.lock();
  signalReady();
  readLine();
  lock.unlock();
  return 0;
});

// try-global-lock NAME MS: exit 0 when lock(MS) takes it, 1 when it times out.
const bool tryGlobalLock =
    registerChildCommand("try-global-lock", [](const std::vector<std::string>& a) {
      QelGlobalLock lock(a.at(0).c_str());
      if (!lock.lock(number(a.at(1)))) return 1;
      lock.unlock();
      return 0;
    });

// wait-event NAME MS: opens the event, says ready, waits once, says ready again when
// signalled; exit as waitStatus.
const bool waitEvent = registerChildCommand("wait-event", [](const std::vector<std::string>& a) {
  HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, a.at(0).c_str());
  if (e == nullptr) return 4;
  signalReady();
  const DWORD result = WaitForSingleObject(e, number(a.at(1)));
  if (result == WAIT_OBJECT_0) signalReady();
  return waitStatus(result);
});

// take-semaphore NAME COUNT: takes COUNT without waiting; exit 0 when all were there and no
// more is left.
const bool takeSemaphore =
    registerChildCommand("take-semaphore", [](const std::vector<std::string>& a) {
      HANDLE s = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, a.at(0).c_str());
      if (s == nullptr) return 4;
      for (DWORD i = 0; i < number(a.at(1)); ++i) {
        if (WaitForSingleObject(s, 0) != WAIT_OBJECT_0) return 1;
      }
      return WaitForSingleObject(s, 0) == WAIT_TIMEOUT ? 0 : 2;
    });

// hold-object KIND NAME: creates (or opens) an object and holds it until killed or a line.
const bool holdObject = registerChildCommand("hold-object", [](const std::vector<std::string>& a) {
  const std::string& kind = a.at(0);
  const char* name = a.at(1).c_str();
  HANDLE h = nullptr;
  if (kind == "mutex") h = CreateMutexA(nullptr, FALSE, name);
  if (kind == "event") h = CreateEventA(nullptr, TRUE, FALSE, name);
  if (kind == "semaphore") h = CreateSemaphoreA(nullptr, 1, 1, name);
  if (kind == "mapping")
    h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  if (h == nullptr) return 4;
  signalReady();
  readLine();
  return 0;
});

// as-nobody NAME: drops to the user nobody, then opens the mutex NAME and the semaphore
// NAME-sem that root made, waits on each and releases them.
const bool asNobody = registerChildCommand("as-nobody", [](const std::vector<std::string>& a) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return 10;
  if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
    return 11;
  }
  if (geteuid() == 0) return 12;
  try {
    QelGlobalLock lock(a.at(0).c_str());
    if (!lock.lock(5000)) return 1;
    lock.unlock();
  } catch (const QELExceptionImpl& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  HANDLE s = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, (a.at(0) + "-sem").c_str());
  if (s == nullptr) return 3;
  if (WaitForSingleObject(s, 5000) != WAIT_OBJECT_0) return 4;
  if (!ReleaseSemaphore(s, 1, nullptr)) return 5;
  return 0;
});

// scribble PATH MS: writes random bytes over the start of a file for MS milliseconds.
const bool scribble = registerChildCommand("scribble", [](const std::vector<std::string>& a) {
  std::mt19937 random(12345);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(a.at(1)));
  signalReady();
  std::vector<char> junk(8192);
  while (std::chrono::steady_clock::now() < until) {
    for (char& c : junk) c = static_cast<char>(random());
    std::fstream file(a.at(0), std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return 1;
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  return 0;
});

// map-shared NAME TEXT: maps 4096 bytes of named shared memory, prints "created" or
// "existed" and what was there, writes TEXT, says ready and holds until a line arrives.
const bool mapShared = registerChildCommand("map-shared", [](const std::vector<std::string>& a) {
  HANDLE m =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, a.at(0).c_str());
  if (m == nullptr) return 4;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  if (view == nullptr) return 5;
  std::printf("%s %s\n", existed ? "existed" : "created", view);
  std::strncpy(view, a.at(1).c_str(), 4095);
  signalReady();
  readLine();
  return 0;
});

// probe QUERY: exits with the probe's answer.
const bool probe = registerChildCommand("probe", [](const std::vector<std::string>& a) {
  return qelutil(static_cast<std::int32_t>(std::stol(a.at(0))));
});

// probe-twice QUERY: exits with the two answers as tens and units.
const bool probeTwice = registerChildCommand("probe-twice", [](const std::vector<std::string>& a) {
  const auto q = static_cast<std::int32_t>(std::stol(a.at(0)));
  const std::int32_t first = qelutil(q);
  setenv("QEL_GROUP_LEVEL", a.size() > 1 ? a[1].c_str() : "", 1);
  return first * 10 + qelutil(q);
});

// probe-traced: asks for the debugger query with its parent as tracer.
const bool probeTraced =
    registerChildCommand("probe-traced", [](const std::vector<std::string>&) -> int {
      const int before = qelutil(2);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(9);
      // Straight out: exit-time checkers (the leak sanitizer) do not work under a tracer.
      _exit(before * 10 + qelutil(2));
    });

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// probe-as-uid UID: becomes the user UID, then exits with the group level that a process of
// that user finds: a fresh one, since the library asks the probe once while it loads.
const bool probeAsUid = registerChildCommand("probe-as-uid", [](const std::vector<std::string>& a) {
  unsetenv("QEL_GROUP_LEVEL");
  if (setgroups(0, nullptr) != 0 || setuid(static_cast<uid_t>(std::stoul(a.at(0)))) != 0) {
    return 9;
  }
  char self[] = "/proc/self/exe";
  char probe[] = "probe";
  char query[] = "1";
  char* const argv[] = {self, probe, query, nullptr};
  execv(self, argv);
  return 8;
});

}  // namespace
}  // namespace qel::test
