// Subcommands for the tests of object files that another user cuts short: the hostile user
// and the processes that hold the objects. Each victim reports through its exit status; death
// by a signal means the cut reached it.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

#include <qelutils/win32.h>

#include "child_main.h"

namespace qel::test {
namespace {

using namespace win32;
using Clock = std::chrono::steady_clock;

// Makes (or opens) a named object of a kind; a mutex is owned by the caller, an event and a
// semaphore are not signalled.
HANDLE createKind(const std::string& kind, const std::string& name) {
  if (kind == "mutex") return CreateMutexA(nullptr, TRUE, name.c_str());
  if (kind == "event") return CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  if (kind == "semaphore") return CreateSemaphoreA(nullptr, 0, 1, name.c_str());
  return nullptr;
}

BOOL releaseKind(const std::string& kind, HANDLE h) {
  if (kind == "mutex") return ReleaseMutex(h);
  if (kind == "event") return SetEvent(h);
  return ReleaseSemaphore(h, 1, nullptr);
}

int fail(int status, const char* what) {
  std::fprintf(stderr, "%s (last error %u)\n", what, static_cast<unsigned>(GetLastError()));
  return status;
}

// cut-file PATH SIZE: the hostile user, cutting a file to SIZE bytes.
const bool cutFile = registerChildCommand("cut-file", [](const std::vector<std::string>& a) {
  return truncate(a.at(0).c_str(), static_cast<off_t>(std::stoll(a.at(1)))) == 0 ? 0 : 1;
});

// open-refused KIND NAME: exit 0 when opening the object fails with ERROR_INVALID_HANDLE.
const bool openRefused =
    registerChildCommand("open-refused", [](const std::vector<std::string>& a) {
      if (createKind(a.at(0), a.at(1)) != nullptr) return fail(1, "opened");
      return GetLastError() == ERROR_INVALID_HANDLE ? 0 : fail(2, "refused with another code");
    });

// cut-victim KIND NAME: holds the object with a thread waiting on it, says ready and waits for
// a line (its file is cut meanwhile); then every call on it must fail cleanly, quickly, and
// leave another object alone.
const bool cutVictim = registerChildCommand("cut-victim", [](const std::vector<std::string>& a) {
  const std::string& kind = a.at(0);
  const std::string& name = a.at(1);
  HANDLE h = createKind(kind, name);
  HANDLE bystander = CreateMutexA(nullptr, FALSE, (name + ".bystander").c_str());
  if (h == nullptr || bystander == nullptr) return fail(3, "create");
  DWORD waited = 0;
  DWORD waitError = 0;
  auto waitedFor = Clock::duration::zero();
  std::thread waiter([&] {
    const auto start = Clock::now();
    waited = WaitForSingleObject(h, 10000);
    waitError = GetLastError();
    waitedFor = Clock::now() - start;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // asleep in its wait
  signalReady();
  readLine();
  const auto cut = Clock::now();
  if (releaseKind(kind, h) || GetLastError() != ERROR_FILE_INVALID) {
    return fail(10, "release did not fail with ERROR_FILE_INVALID");
  }
  if (WaitForSingleObject(h, 100) != WAIT_FAILED || GetLastError() != ERROR_FILE_INVALID) {
    return fail(11, "wait did not fail with ERROR_FILE_INVALID");
  }
  waiter.join();
  if (waited != WAIT_FAILED || waitError != ERROR_FILE_INVALID) {
    std::fprintf(stderr, "waiter: %u, last error %u\n", static_cast<unsigned>(waited),
                 static_cast<unsigned>(waitError));
    return 12;
  }
  if (Clock::now() - cut > std::chrono::seconds(3) || waitedFor > std::chrono::seconds(5)) {
    return fail(13, "the waiter took too long to notice");
  }
  // This process holds the damaged object: opening the name again is refused too.
  if (createKind(kind, name) != nullptr || GetLastError() != ERROR_INVALID_HANDLE) {
    return fail(14, "reopened the cut object");
  }
  if (WaitForSingleObject(bystander, 0) != WAIT_OBJECT_0 || !ReleaseMutex(bystander)) {
    return fail(15, "the bystander was upset");
  }
  CloseHandle(h);
  CloseHandle(bystander);
  return 0;
});

// cut-view NAME KEEP: fills three pages of named shared memory ('a', 'b', 'c'), says ready and
// waits for a line (its file is cut meanwhile); then the first KEEP pages must still hold their
// bytes, the rest read zeros and stay usable, and the lost data is not reported as flushed.
const bool cutView = registerChildCommand("cut-view", [](const std::vector<std::string>& a) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t keep = std::stoul(a.at(1));
  constexpr std::size_t kPages = 3;
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                static_cast<DWORD>(kPages * page), a.at(0).c_str());
  if (m == nullptr) return fail(3, "create");
  auto* view = static_cast<volatile unsigned char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  const auto* readOnly =
      static_cast<const volatile unsigned char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr || readOnly == nullptr) return fail(4, "map");
  for (std::size_t i = 0; i < kPages * page; ++i)
    view[i] = static_cast<unsigned char>('a' + i / page);
  signalReady();
  readLine();
  for (const volatile unsigned char* v :
       {readOnly, static_cast<const volatile unsigned char*>(view)}) {
    for (std::size_t i = 0; i < kPages * page; ++i) {
      const auto expected = static_cast<unsigned char>(i / page < keep ? 'a' + i / page : 0);
      if (v[i] != expected) {
        std::fprintf(stderr, "byte %zu: %d, not %d\n", i, v[i], expected);
        return 10;
      }
    }
  }
  view[kPages * page - 1] = 7;  // the process's memory now, and it lives
  if (view[kPages * page - 1] != 7) return fail(11, "write lost");
  if (FlushViewOfFile(const_cast<unsigned char*>(view), 0) ||
      GetLastError() != ERROR_FILE_INVALID) {
    return fail(12, "flush of lost pages did not fail with ERROR_FILE_INVALID");
  }
  if (MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0) != nullptr || GetLastError() != ERROR_FILE_INVALID) {
    return fail(13, "a new view of the cut file was made");
  }
  UnmapViewOfFile(const_cast<unsigned char*>(view));
  UnmapViewOfFile(const_cast<unsigned char*>(readOnly));
  CloseHandle(m);
  return 0;
});

// plain-view PATH NAME: holds the named mutex NAME, maps an ordinary file the caller opened,
// says ready, waits for a line (the file is cut meanwhile) and reads it: 5 when the lost page
// reads as zero, as a repaired view does.
const bool plainView = registerChildCommand("plain-view", [](const std::vector<std::string>& a) {
  if (CreateMutexA(nullptr, FALSE, a.at(1).c_str()) == nullptr) return fail(2, "create");
  HANDLE file = CreateFileA(a.at(0).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(3, "open");
  HANDLE m = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const auto* view = static_cast<const volatile unsigned char*>(
      m == nullptr ? nullptr : MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr) return fail(4, "map");
  signalReady();
  readLine();
  return view[0] == 0 ? 5 : 6;
});

}  // namespace
}  // namespace qel::test
