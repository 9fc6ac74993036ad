// File subcommands of the helper program: open a file with share modes and hold it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/files/files.h"

#include "child_main.h"
#include "support/access_letters.h"

namespace qel::test {
namespace {

using namespace win32;

// The exit status for a Win32 error (codes past 255 would wrap).
int statusOf(DWORD code) { return code < 255 ? static_cast<int>(code) : 255; }

// open-hold PATH ACCESS SHARE: opens (OPEN_ALWAYS), writes "ready", holds the file until a line
// arrives on standard input, closes it; exits 0, or with the Win32 error of a failed open.
int openHold(const std::vector<std::string>& args) {
  if (args.size() != 3) return 254;
  HANDLE file = CreateFileA(args[0].c_str(), accessOf(args[1]), shareOf(args[2]), nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return statusOf(GetLastError());
  signalReady();
  readLine();
  return CloseHandle(file) ? 0 : statusOf(GetLastError());
}

// open-try PATH ACCESS SHARE: opens an existing file and closes it; exits 0 or the error.
int openTry(const std::vector<std::string>& args) {
  if (args.size() != 3) return 254;
  HANDLE file = CreateFileA(args[0].c_str(), accessOf(args[1]), shareOf(args[2]), nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return statusOf(GetLastError());
  CloseHandle(file);
  return 0;
}

// Becomes the user nobody when run as root; false when that fails.
bool dropToNobody() {
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
         setuid(nobody->pw_uid) == 0;
}

// open-try-as-nobody PATH ACCESS SHARE: open-try after dropping to the user nobody (when run
// as root); exits 250 when the drop fails.
int openTryAsNobody(const std::vector<std::string>& args) {
  if (!dropToNobody()) return 250;
  return openTry(args);
}

// move-as-nobody FROM TO FLAGS: MoveFileExA as the user nobody; exits 0 or the error, 250 when
// the drop fails.
int moveAsNobody(const std::vector<std::string>& args) {
  if (args.size() != 3) return 254;
  if (!dropToNobody()) return 250;
  const auto flags = static_cast<DWORD>(std::stoul(args[2]));
  return MoveFileExA(args[0].c_str(), args[1].c_str(), flags) ? 0 : statusOf(GetLastError());
}

// open-fifo PATH: opens the FIFO PATH for reading (nobody writes), reads its end, opens it for
// writing and passes a byte through; closed again, opens it for writing with nobody reading.
// Exits 0 when every open came back at once as it should, else the step that went wrong (a
// hang is the parent's time-out).
int openFifo(const std::vector<std::string>& args) {
  if (args.size() != 1) return 254;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const char* path = args[0].c_str();
  HANDLE reader = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return 10;
  char byte = 0;
  DWORD done = 1;
  if (!ReadFile(reader, &byte, 1, &done, nullptr) || done != 0) return 11;
  HANDLE writer = CreateFileA(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return 12;
  if (!WriteFile(writer, "x", 1, &done, nullptr) || !ReadFile(reader, &byte, 1, &done, nullptr) ||
      done != 1 || byte != 'x') {
    return 13;
  }
  CloseHandle(writer);
  CloseHandle(reader);
  writer = CreateFileA(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  return writer == INVALID_HANDLE_VALUE ? 0 : 14;
}

// open-server PATH: says ready, then runs one command a line until "quit" or the end of input,
// answering each with its result (0 or the Win32 error) on a line and "ready":
//   hold ACCESS SHARE  opens PATH (OPEN_EXISTING; hexadecimal access and share bits) and keeps
//                      the handle (one at a time: a held one is closed first)
//   try ACCESS SHARE   opens PATH and closes it again
//   close              closes the held handle
// One process answers thousands of opens, so a table of cases costs no process each.
int openServer(const std::vector<std::string>& args) {
  if (args.size() != 1) return 254;
  HANDLE held = INVALID_HANDLE_VALUE;
  signalReady();
  for (;;) {
    const std::string line = readLine();
    if (line.empty() || line == "quit") break;
    char verb[8] = {};
    unsigned access = 0;
    unsigned share = 0;
    DWORD result = 0;
    if (std::sscanf(line.c_str(), "%7s %x %x", verb, &access, &share) < 1) return 253;
    const std::string command = verb;
    if (command == "close" || command == "hold") {
      if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
      held = INVALID_HANDLE_VALUE;
    }
    if (command == "hold" || command == "try") {
      HANDLE h = CreateFileA(args[0].c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
      result = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      if (h != INVALID_HANDLE_VALUE && command == "hold") {
        held = h;
      } else if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    }
    std::printf("%u\n", static_cast<unsigned>(result));
    signalReady();
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}

const bool kRegistered = registerChildCommand("open-fifo", openFifo) &&
                         registerChildCommand("open-server", openServer) &&
                         registerChildCommand("open-hold", openHold) &&
                         registerChildCommand("open-try", openTry) &&
                         registerChildCommand("open-try-as-nobody", openTryAsNobody) &&
                         registerChildCommand("move-as-nobody", moveAsNobody);

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// exclusive-increments PATH N OUT: N times, opens PATH for reading and writing shared with
// nobody and, when that succeeds, adds one to the decimal counter in it; writes how many
// succeeded to OUT.
// Share modes alone keep the increments from being lost.
int exclusiveIncrements(const std::vector<std::string>& args) {
  if (args.size() != 3) return 254;
  const int rounds = std::stoi(args[1]);
  int done = 0;
  signalReady();
  for (int i = 0; i < rounds; ++i) {
    HANDLE file = CreateFileA(args[0].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) return statusOf(GetLastError());
      continue;
    }
    char text[32] = {};
    DWORD got = 0;
    if (!ReadFile(file, text, sizeof text - 1, &got, nullptr)) return 253;
    const std::string next = std::to_string(std::atol(text) + 1);
    DWORD put = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0 ||
        !WriteFile(file, next.data(), static_cast<DWORD>(next.size()), &put, nullptr)) {
      return 252;
    }
    CloseHandle(file);
    ++done;
  }
  std::FILE* out = std::fopen(args[2].c_str(), "w");
  if (out == nullptr) return 251;
  std::fprintf(out, "%d\n", done);
  return std::fclose(out) == 0 ? 0 : 251;
}

const bool kRegisteredIncrements =
    registerChildCommand("exclusive-increments", exclusiveIncrements);

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// deny-delete-opens PATH N: N times, opens PATH (OPEN_ALWAYS) for writing without
// FILE_SHARE_DELETE and, while holding it, checks that PATH still names the file it holds;
// exits with how many times it did not (at most 200).
int denyDeleteOpens(const std::vector<std::string>& args) {
  if (args.size() != 2) return 254;
  const int rounds = std::stoi(args[1]);
  int lost = 0;
  for (int i = 0; i < rounds; ++i) {
    HANDLE file = CreateFileA(args[0].c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) return 250;
      continue;
    }
    struct stat held {};
    struct stat named {};
    if (fstat(win32::detail::fileDescriptorOf(file, nullptr), &held) != 0) return 251;
    if (stat(args[0].c_str(), &named) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
      ++lost;
    }
    CloseHandle(file);
  }
  return lost < 200 ? lost : 200;
}

// remove-loop PATH ASIDE: deletes PATH and moves it to ASIDE in turn, through the layer, until
// a line arrives on standard input; exits 0.
int removeLoop(const std::vector<std::string>& args) {
  if (args.size() != 2) return 254;
  signalReady();
  for (unsigned i = 0;; ++i) {
    if (i % 2 == 0) {
      DeleteFileA(args[0].c_str());
    } else {
      MoveFileExA(args[0].c_str(), args[1].c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (i % 64 == 0 && poll(&input, 1, 0) != 0) return 0;
  }
}

// replace-loop PATH TEMP: makes TEMP and moves it over PATH, through the layer, until a line
// arrives on standard input; exits 0.
int replaceLoop(const std::vector<std::string>& args) {
  if (args.size() != 2) return 254;
  signalReady();
  for (unsigned i = 0;; ++i) {
    HANDLE file =
        CreateFileA(args[1].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    MoveFileExA(args[1].c_str(), args[0].c_str(), MOVEFILE_REPLACE_EXISTING);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (i % 64 == 0 && poll(&input, 1, 0) != 0) return 0;
  }
}

const bool kRegisteredRemovals = registerChildCommand("deny-delete-opens", denyDeleteOpens) &&
                                 registerChildCommand("remove-loop", removeLoop) &&
                                 registerChildCommand("replace-loop", replaceLoop);

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// create-new-loop PATH N: N times, deletes PATH and makes it again with CREATE_NEW, shared with
// nobody; exits with how many times the file was made but the open refused (at most 200).
int createNewLoop(const std::vector<std::string>& args) {
  if (args.size() != 2) return 254;
  const int rounds = std::stoi(args[1]);
  int refused = 0;
  for (int i = 0; i < rounds; ++i) {
    if (!DeleteFileA(args[0].c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) continue;
    HANDLE file = CreateFileA(args[0].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      ++refused;
    }
  }
  return refused < 200 ? refused : 200;
}

// open-loop PATH: opens PATH (OPEN_EXISTING) for reading, shared with nobody, and closes it
// again, until a line arrives on standard input; exits 0.
int openLoop(const std::vector<std::string>& args) {
  if (args.size() != 1) return 254;
  signalReady();
  for (unsigned i = 0;; ++i) {
    HANDLE file = CreateFileA(args[0].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (i % 64 == 0 && poll(&input, 1, 0) != 0) return 0;
  }
}

const bool kRegisteredCreators = registerChildCommand("create-new-loop", createNewLoop) &&
                                 registerChildCommand("open-loop", openLoop);

}  // namespace
}  // namespace qel::test
