// Clients of the handle broker: they run with QEL_GROUP_LEVEL=2 (so the facade uses the
// broker) and most drop to `nobody` first. Each answers through its exit status: 0 when every
// step gave what it should, else the number of the first step that did not.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "child_main.h"

namespace qel::test {
namespace {

using namespace win32;

bool dropToNobody() {
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

int fail(int step, const char* what) {
  std::fprintf(stderr, "broker client step %d (%s): last error %u\n", step, what,
               static_cast<unsigned>(GetLastError()));
  return step;
}

const char kProductKey[] = "SOFTWARE\\Taloma Corporation\\Quelba";

// broker-ops ROOT OUTSIDE: as nobody, makes, writes, maps, copies, moves and deletes inside
// ROOT and writes a key below the product key; everything outside ROOT, through ROOT/link
// (a link to OUTSIDE), into ROOT/leaf (a link to a file outside), ROOT/hard (a second name of
// a file outside) or on the product key itself is refused with 5.
int brokerOps(const std::vector<std::string>& args) {
  if (args.size() != 2 || !dropToNobody()) return 100;
  QelSysCalls& f = *qelutil9();
  const std::string root = args[0], outside = args[1];
  const std::string folder = root + "/sub", file = folder + "/f";
  if (!f.CreateDirectoryA(folder.c_str(), nullptr)) return fail(1, "CreateDirectory");
  HANDLE h =
      f.CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(2, "CreateFile");
  DWORD done = 0;
  if (!WriteFile(h, "hello", 5, &done, nullptr) || done != 5) return fail(3, "WriteFile");
  HANDLE m = f.CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  if (m == nullptr) return fail(4, "CreateFileMapping");
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  if (view == nullptr || std::memcmp(view, "hello", 5) != 0) return fail(5, "MapViewOfFile");
  view[0] = 'j';
  UnmapViewOfFile(view);
  CloseHandle(m);
  CloseHandle(h);
  if (!f.CopyFileA(file.c_str(), (folder + "/copy").c_str(), TRUE)) return fail(6, "CopyFile");
  if (!f.MoveFileA((folder + "/copy").c_str(), (folder + "/moved").c_str())) {
    return fail(7, "MoveFile");
  }
  std::FILE* stream = f.fopen((folder + "/moved").c_str(), "ab");
  if (stream == nullptr || std::fputs("!", stream) < 0 || std::fclose(stream) != 0) {
    return fail(8, "fopen");
  }
  if (!f.SetFileAttributesA((folder + "/moved").c_str(), FILE_ATTRIBUTE_READONLY)) {
    return fail(9, "SetFileAttributes");
  }
  if (!f.SetFileAttributesA((folder + "/moved").c_str(), FILE_ATTRIBUTE_NORMAL) ||
      !f.DeleteFileA((folder + "/moved").c_str())) {
    return fail(10, "DeleteFile");
  }
  // Shared memory through the broker: unnamed (this process's own) and a new named block.
  for (const char* name : {static_cast<const char*>(nullptr), "Global\\qel-broker-ops-new"}) {
    SetLastError(777);
    HANDLE memory =
        f.CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name);
    if (memory == nullptr || GetLastError() != 0) return fail(15, "shared memory");
    auto* bytes = static_cast<char*>(MapViewOfFile(memory, FILE_MAP_WRITE, 0, 0, 0));
    if (bytes == nullptr) return fail(16, "a view of shared memory");
    bytes[8191] = 'z';
    UnmapViewOfFile(bytes);
    if (name != nullptr) {
      HANDLE again = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
      auto* seen = again != nullptr
                       ? static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0))
                       : nullptr;
      if (seen == nullptr || seen[8191] != 'z') return fail(17, "the same named memory");
      UnmapViewOfFile(seen);
      CloseHandle(again);
    }
    CloseHandle(memory);
  }

  HKEY key = nullptr;
  const std::string sub = std::string(kProductKey) + "\\BrokerTest";
  DWORD disposition = 0;
  if (f.RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, &disposition) != 0) {
    return fail(11, "RegCreateKeyEx");
  }
  const char value[] = "written";
  if (RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value) !=
      0) {
    return fail(12, "RegSetValueEx");
  }
  HKEY below = nullptr;
  if (f.RegCreateKeyA(key, "Deeper", &below) != 0) return fail(13, "RegCreateKey below a key");
  RegCloseKey(below);
  if (f.RegDeleteKeyA(key, "Deeper") != 0) return fail(14, "RegDeleteKey");
  RegCloseKey(key);

  // Refusals: 5 each, and nothing made.
  const std::string refusedFiles[] = {outside + "/made", root + "/link/made", root + "/leaf",
                                      root + "/hard"};
  int step = 20;
  for (const std::string& path : refusedFiles) {
    SetLastError(0);
    HANDLE x = f.CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (x != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
      return fail(step, path.c_str());
    }
    ++step;
  }
  SetLastError(0);
  if (f.CreateDirectoryA((outside + "/dir").c_str(), nullptr) ||
      GetLastError() != ERROR_ACCESS_DENIED) {
    return fail(30, "CreateDirectory outside");
  }
  if (f.CopyFileA(file.c_str(), (root + "/link/copy").c_str(), FALSE) ||
      GetLastError() != ERROR_ACCESS_DENIED) {
    return fail(31, "CopyFile through a link");
  }
  errno = 0;
  if (f.fopen((outside + "/stream").c_str(), "w") != nullptr || errno != EACCES) {
    return fail(32, "fopen outside");
  }
  if (f.RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Elsewhere", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != 5) {
    return fail(33, "a key outside the product key");
  }
  // Settings are the administrators': a user may not point "Repository" at /etc.
  if (f.RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != 5) {
    return fail(34, "writing the product key");
  }
  if (f.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != 0) {
    return fail(35, "reading the product key");
  }
  RegCloseKey(key);
  return 0;
}

// broker-hold PATH: as nobody, opens PATH for writing through the broker sharing nothing;
// ready; closes it at the next line; ready again.
int brokerHold(const std::vector<std::string>& args) {
  if (args.size() != 1 || !dropToNobody()) return 100;
  HANDLE h =
      qelutil9()->CreateFileA(args[0].c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(1, "CreateFile");
  signalReady();
  readLine();
  CloseHandle(h);
  signalReady();
  readLine();
  return 0;
}

// broker-first-call PATH: the first write through an unusable broker fails with the broker
// failure; the next one goes straight to the system (this child stays root).
int brokerFirstCall(const std::vector<std::string>& args) {
  if (args.size() != 1) return 100;
  QelSysCalls& f = *qelutil9();
  SetLastError(0);
  HANDLE h = f.CreateFileA(args[0].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE || GetLastError() != kQelBrokerFailure) return fail(1, "first");
  h = f.CreateFileA(args[0].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(2, "second");
  CloseHandle(h);
  return 0;
}

// broker-load FOLDER ID COUNT: as nobody, COUNT times makes, writes, checks and deletes a file
// of its own through the broker.
int brokerLoad(const std::vector<std::string>& args) {
  if (args.size() != 3 || !dropToNobody()) return 100;
  QelSysCalls& f = *qelutil9();
  const int count = std::stoi(args[2]);
  for (int i = 0; i < count; ++i) {
    const std::string path = args[0] + "/load-" + args[1] + "-" + std::to_string(i);
    HANDLE h = f.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(1, path.c_str());
    const std::string text = args[1] + ":" + std::to_string(i);
    DWORD done = 0;
    char back[64] = {};
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
        SetFilePointer(h, 0, nullptr, FILE_BEGIN) != 0 ||
        !ReadFile(h, back, sizeof back, &done, nullptr) || text != std::string(back, done)) {
      return fail(2, path.c_str());
    }
    CloseHandle(h);
    if (!f.DeleteFileA(path.c_str())) return fail(3, path.c_str());
  }
  return 0;
}

// broker-session [new]: reads lines "write PATH" and answers each with the last error of a
// write open through the facade (0 for success), then "ready"; ends at an empty line. With
// "new" each open makes its file (CREATE_NEW), so an open run twice answers 80.
int brokerSession(const std::vector<std::string>& args) {
  if (!dropToNobody()) return 100;
  const DWORD disposition = !args.empty() && args[0] == "new" ? CREATE_NEW : OPEN_ALWAYS;
  signalReady();
  for (;;) {
    const std::string line = readLine();
    if (line.rfind("write ", 0) != 0) return 0;
    SetLastError(0);
    HANDLE h = qelutil9()->CreateFileA(line.substr(6).c_str(), GENERIC_WRITE, 0, nullptr,
                                       disposition, 0, nullptr);
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    std::printf("%u\n", static_cast<unsigned>(error));
    signalReady();
  }
}

// broker-map-existing NAME: as nobody, named memory that exists already comes back with 183.
int brokerMapExisting(const std::vector<std::string>& args) {
  if (args.size() != 1 || !dropToNobody()) return 100;
  SetLastError(0);
  HANDLE m = qelutil9()->CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                            args[0].c_str());
  if (m == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return fail(1, "existing name");
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  if (view == nullptr || view[0] != 'q') return fail(2, "the same memory");
  UnmapViewOfFile(view);
  CloseHandle(m);
  return 0;
}

// broker-fork ROOT: as nobody, writes through the broker, forks, and then the child and the
// parent each make 50 files at once, writing each file's name through the handle they got.
// Each side has its own connection, so no handle ever names the other side's file.
int brokerFork(const std::vector<std::string>& args) {
  if (args.size() != 1 || !dropToNobody()) return 100;
  QelSysCalls& f = *qelutil9();
  const auto write = [&](const std::string& name) {
    HANDLE h = f.CreateFileA((args[0] + "/" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const bool ok = WriteFile(h, name.data(), static_cast<DWORD>(name.size()), &done, nullptr);
    CloseHandle(h);
    return ok;
  };
  if (!write("before")) return fail(1, "before the fork");
  const pid_t child = fork();
  const std::string side = child == 0 ? "child-" : "parent-";
  for (int i = 0; i < 50; ++i) {
    if (!write(side + std::to_string(i))) {
      if (child == 0) _exit(2);
      return fail(2, "in the parent");
    }
  }
  if (child == 0) _exit(0);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(3, "in the child");
  }
  return 0;
}

// The answer of a facade call through the broker as an exit status: 0 success, 1 the broker
// failure (no broker to be had), 2 access denied, 3 anything else.
int answer(bool ok) {
  if (ok) return 0;
  const DWORD error = GetLastError();
  std::fprintf(stderr, "broker call: last error %u\n", static_cast<unsigned>(error));
  return error == kQelBrokerFailure ? 1 : error == ERROR_ACCESS_DENIED ? 2 : 3;
}

// broker-create PATH [always|truncate]: as the caller's uid, opens PATH through the broker
// (CREATE_NEW, or CREATE_ALWAYS, or TRUNCATE_EXISTING) and writes "made" to it.
int brokerCreate(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return 100;
  const std::string how = args.size() == 2 ? args[1] : "";
  const DWORD disposition = how == "always"     ? CREATE_ALWAYS
                            : how == "truncate" ? TRUNCATE_EXISTING
                                                : CREATE_NEW;
  HANDLE h =
      qelutil9()->CreateFileA(args[0].c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return answer(false);
  DWORD done = 0;
  const bool ok = WriteFile(h, "made", 4, &done, nullptr) && done == 4;
  CloseHandle(h);
  return answer(ok);
}

// broker-copy FROM TO: as the caller's uid, copies through the broker.
int brokerCopy(const std::vector<std::string>& args) {
  if (args.size() != 2) return 100;
  return answer(qelutil9()->CopyFileA(args[0].c_str(), args[1].c_str(), FALSE) != 0);
}

// broker-flood SOCKET COUNT KEEP: opens COUNT connections to the socket and never shakes
// hands; once at most KEEP are still open (or 5 s passed) prints how many the broker kept
// open, then "ready"; holds them until a line comes.
int brokerFlood(const std::vector<std::string>& args) {
  if (args.size() != 3) return 100;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", args[0].c_str());
  std::vector<int> held;
  for (int i = 0; i < std::stoi(args[1]); ++i) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      held.push_back(fd);
    } else {
      close(fd);
    }
  }
  const auto stillOpen = [&] {
    int open = 0;
    for (const int fd : held) {
      pollfd wait{fd, POLLIN, 0};
      char byte;
      const bool closed =
          poll(&wait, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
      open += closed ? 0 : 1;
    }
    return open;
  };
  int open = stillOpen();
  for (int i = 0; i < 50 && open > std::stoi(args[2]); ++i) {
    usleep(100 * 1000);
    open = stillOpen();
  }
  std::printf("%d\n", open);
  signalReady();
  readLine();
  for (const int fd : held) close(fd);
  return 0;
}

const bool kRegistered = registerChildCommand("broker-create", brokerCreate) &&
                         registerChildCommand("broker-copy", brokerCopy) &&
                         registerChildCommand("broker-flood", brokerFlood) &&
                         registerChildCommand("broker-ops", brokerOps) &&
                         registerChildCommand("broker-fork", brokerFork) &&
                         registerChildCommand("broker-hold", brokerHold) &&
                         registerChildCommand("broker-first-call", brokerFirstCall) &&
                         registerChildCommand("broker-load", brokerLoad) &&
                         registerChildCommand("broker-session", brokerSession) &&
                         registerChildCommand("broker-map-existing", brokerMapExisting);

}  // namespace
}  // namespace qel::test
