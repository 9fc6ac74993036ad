// Subcommands for tests that need a second local user: become a uid number (no passwd entry
// needed), then act as that user on the file system or through another subcommand.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/objects.h>
#include <qelutils/win32.h>

#include "src/platform/base/settings.h"

#include "child_main.h"

namespace qel::test {
namespace {

// as-uid UID[:GID,GID...] COMMAND ARGS...: becomes UID (group UID too, and the supplementary
// groups listed), then runs COMMAND; 250 when the change fails (not root).
const bool asUid = registerChildCommand("as-uid", [](const std::vector<std::string>& a) {
  const std::string& who = a.at(0);
  const auto uid = static_cast<uid_t>(std::stoul(who));
  std::vector<gid_t> groups;
  for (auto colon = who.find(':'); colon != std::string::npos; colon = who.find(',', colon)) {
    groups.push_back(static_cast<gid_t>(std::stoul(who.substr(++colon))));
  }
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(uid) != 0 || setuid(uid) != 0 ||
      geteuid() != uid) {
    return 250;
  }
  return runChildCommand(a.at(1), std::vector<std::string>(a.begin() + 2, a.end()));
});

// make-file PATH: creates an empty regular file, mode 0666; exits 0 or errno.
const bool makeFile = registerChildCommand("make-file", [](const std::vector<std::string>& a) {
  const int fd = open(a.at(0).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  fchmod(fd, 0666);
  close(fd);
  return 0;
});

// make-folder PATH MODE: creates a folder with MODE (octal), whatever the umask; exits 0 or errno.
const bool makeFolder = registerChildCommand("make-folder", [](const std::vector<std::string>& a) {
  const auto mode = static_cast<mode_t>(std::stoul(a.at(1), nullptr, 8));
  if (mkdir(a.at(0).c_str(), mode) != 0 || chmod(a.at(0).c_str(), mode) != 0) return errno;
  return 0;
});

// make-link TARGET PATH: makes the symbolic link PATH to TARGET; exits 0 or errno.
const bool makeLink = registerChildCommand("make-link", [](const std::vector<std::string>& a) {
  return symlink(a.at(0).c_str(), a.at(1).c_str()) == 0 ? 0 : errno;
});

// plant-and-hold PATH BYTE TYPE: makes PATH (mode 0666) unless it is there, locks BYTE of it
// (TYPE "r" or "w", an open-file-description lock), says ready and keeps it until a line
// arrives; exits 0 or errno.
const bool plantAndHold =
    registerChildCommand("plant-and-hold", [](const std::vector<std::string>& a) {
      const int fd = open(a.at(0).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0) return errno;
      fchmod(fd, 0666);
      struct flock lock {};
      lock.l_type = a.at(2) == "w" ? F_WRLCK : F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(std::stoll(a.at(1)));
      lock.l_len = 1;
      if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return errno;
      signalReady();
      readLine();
      close(fd);
      return 0;
    });

// clean-objects: cleans the object folder as `qel objects --clean` does; exits 0.
const bool cleanObjects =
    registerChildCommand("clean-objects", [](const std::vector<std::string>&) {
      qelCleanObjects();
      return 0;
    });

// clean-loop: says ready, then cleans the object folder over and over until a line arrives;
// exits 0.
const bool cleanLoop = registerChildCommand("clean-loop", [](const std::vector<std::string>&) {
  signalReady();
  pollfd in{0, POLLIN, 0};
  while (poll(&in, 1, 0) == 0) qelCleanObjects();
  return 0;
});

// remove-file PATH: unlinks PATH; exits 0 or errno.
const bool removeFile = registerChildCommand("remove-file", [](const std::vector<std::string>& a) {
  return unlink(a.at(0).c_str()) == 0 ? 0 : errno;
});

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

using namespace win32;

// create-object KIND NAME: creates the named object (mutex, event, semaphore or mapping of 4096
// bytes) and closes it; exits 0 or the Win32 error (255 past what a status holds).
const bool createObject =
    registerChildCommand("create-object", [](const std::vector<std::string>& a) {
      const char* name = a.at(1).c_str();
      HANDLE h = nullptr;
      if (a.at(0) == "mutex") h = CreateMutexA(nullptr, FALSE, name);
      if (a.at(0) == "event") h = CreateEventA(nullptr, TRUE, FALSE, name);
      if (a.at(0) == "semaphore") h = CreateSemaphoreA(nullptr, 1, 1, name);
      if (a.at(0) == "mapping") {
        h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
      }
      if (h == nullptr) {
        const DWORD code = GetLastError();
        return code < 255 ? static_cast<int>(code) : 255;
      }
      CloseHandle(h);
      return 0;
    });

// choose-object-dir SHARED1 SHARED2 OWN: exits with which folder the object folder choice takes
// (0 or 1 for a shared one, 2 for OWN), 3 when it says OWN is shared.
const bool chooseDir =
    registerChildCommand("choose-object-dir", [](const std::vector<std::string>& a) {
      const auto choice = win32::detail::chooseObjectDir(nullptr, {a.at(0), a.at(1)}, a.at(2));
      if (choice.path == a.at(0) && choice.shared) return 0;
      if (choice.path == a.at(1) && choice.shared) return 1;
      return choice.path == a.at(2) && !choice.shared ? 2 : 3;
    });

// out-of-descriptors FOLDER NAME: runs out of descriptors before the first named object and
// the first share-mode open, then has them again; each failure must be 4 and leave nothing,
// and the process must recover. Exits 0, or the step that went wrong.
const bool outOfDescriptors =
    registerChildCommand("out-of-descriptors", [](const std::vector<std::string>& a) {
      const rlimit low{64, 64};
      if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 10;
      std::vector<int> spent;
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spent.push_back(fd);
      const std::string file = a.at(0) + "/made-at-emfile";
      if (CreateMutexA(nullptr, FALSE, a.at(1).c_str()) != nullptr) return 11;
      if (GetLastError() != ERROR_TOO_MANY_OPEN_FILES) return 12;
      close(spent.back());  // room for the file, none for its companion
      spent.pop_back();
      if (CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr) !=
          INVALID_HANDLE_VALUE) {
        return 13;
      }
      if (GetLastError() != ERROR_TOO_MANY_OPEN_FILES) return 14;
      if (access(file.c_str(), F_OK) == 0) return 15;  // a failed call leaves nothing behind
      for (const int fd : spent) close(fd);
      HANDLE m = CreateMutexA(nullptr, FALSE, a.at(1).c_str());
      if (m == nullptr) return 16;
      HANDLE f = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f == INVALID_HANDLE_VALUE) return 17;
      CloseHandle(f);
      CloseHandle(m);
      return DeleteFileA(file.c_str()) ? 0 : 18;
    });

// hold-gates PATH...: locks the gate byte of each object file, as a joiner or leaver would,
// says ready and keeps them until a line arrives; exits 0, or errno of a failed step.
const bool holdGates = registerChildCommand("hold-gates", [](const std::vector<std::string>& a) {
  std::vector<int> fds;
  for (const std::string& file : a) {
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock gate {};
    gate.l_type = F_WRLCK;
    gate.l_whence = SEEK_SET;
    gate.l_start = off_t{1} << 40;
    gate.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &gate) != 0) return errno;
    fds.push_back(fd);
  }
  signalReady();
  readLine();
  return 0;
});

// hold-mutexes N PREFIX: creates the mutexes PREFIX.0 ... PREFIX.N-1, says ready, and when a
// line arrives returns from main with all of them still open; exits 0.
const bool holdMutexes =
    registerChildCommand("hold-mutexes", [](const std::vector<std::string>& a) {
      for (int i = 0; i < std::stoi(a.at(0)); ++i) {
        if (CreateMutexA(nullptr, FALSE, (a.at(1) + "." + std::to_string(i)).c_str()) == nullptr) {
          return 3;
        }
      }
      signalReady();
      readLine();
      return 0;
    });

// fill-folder FOLDER: fills the file system of FOLDER with one file until nothing fits, and
// prints how many bytes that took; exits 0 once the file system said it was full.
const bool fillFolder = registerChildCommand("fill-folder", [](const std::vector<std::string>& a) {
  const int fd = open((a.at(0) + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return 3;
  const std::vector<char> block(4096, 'x');
  unsigned long long total = 0;
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) total += size;
  }
  const int error = errno;
  close(fd);
  std::printf("%llu\n", total);
  signalReady();
  return error == ENOSPC ? 0 : 4;
});

// full-view NAME: makes three pages of named shared memory with two views, writes the first and
// the last page, says ready and waits for a line (the folder is filled meanwhile); then the
// untouched middle page must read zeros and take a write, no page may be lost in either view,
// and the flush must succeed. Exits 0, or the step that failed.
const bool fullView = registerChildCommand("full-view", [](const std::vector<std::string>& a) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                static_cast<DWORD>(3 * page), a.at(0).c_str());
  if (m == nullptr) return 3;
  auto* view = static_cast<volatile char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  const auto* other = static_cast<const volatile char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr || other == nullptr) return 4;
  view[0] = 'a';
  view[2 * page] = 'c';
  signalReady();
  readLine();
  if (view[page] != 0) return 5;
  view[page] = 'b';
  for (const volatile char* v : {static_cast<const volatile char*>(view), other}) {
    if (v[0] != 'a' || v[page] != 'b' || v[2 * page] != 'c') return 6;
  }
  if (!FlushViewOfFile(const_cast<char*>(view), 0)) return 7;
  return 0;
});

// create-loop PREFIX: says ready, then makes and closes fresh named mutexes PREFIX.<pid>.<n>
// until killed.
const bool createLoop =
    registerChildCommand("create-loop", [](const std::vector<std::string>& a) -> int {
      const std::string prefix = a.at(0) + "." + std::to_string(getpid()) + ".";
      signalReady();
      for (unsigned n = 0;; ++n) {
        HANDLE m = CreateMutexA(nullptr, FALSE, (prefix + std::to_string(n)).c_str());
        if (m != nullptr) CloseHandle(m);
      }
    });

}  // namespace
}  // namespace qel::test
