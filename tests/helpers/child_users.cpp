// Subcommands for tests that need a second local user: become a uid number (no passwd entry
// needed), then act as that user on the file system or through another subcommand.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/settings.h"

#include "child_main.h"

namespace qel::test {
namespace {

// as-uid UID COMMAND ARGS...: becomes UID (group UID too), then runs COMMAND; 250 when the
// change fails (not root).
const bool asUid = registerChildCommand("as-uid", [](const std::vector<std::string>& a) {
  const auto uid = static_cast<uid_t>(std::stoul(a.at(0)));
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || geteuid() != uid) {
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

}  // namespace
}  // namespace qel::test
