// Registry subcommands of the helper program: writers for the crash and concurrency tests, and
// an unprivileged user's view of the store.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/registry.h>
#include <qelutils/win32.h>

#include "child_main.h"

namespace qel::test {
namespace {

using namespace win32;

int statusOf(LSTATUS code) { return code >= 0 && code < 255 ? static_cast<int>(code) : 255; }

// The data that round `round` writes to value `index` of the crash test: long enough that a
// torn write would show, and telling its own round so a reader can check it is whole.
std::string crashData(unsigned index, unsigned round) {
  std::string data = "v" + std::to_string(index) + ":r" + std::to_string(round) + ":";
  data.resize(200 + (index * 37 + round * 11) % 300, static_cast<char>('a' + round % 26));
  return data;
}

// reg-churn KEY COUNT: creates KEY, writes "ready" after the first round of COUNT values, then
// keeps rewriting them, round after round, until killed.
const bool regChurn = registerChildCommand("reg-churn", [](const std::vector<std::string>& a) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, a.at(0).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  const unsigned count = static_cast<unsigned>(std::stoul(a.at(1)));
  for (unsigned round = 0;; ++round) {
    for (unsigned i = 0; i < count; ++i) {
      const std::string name = "value" + std::to_string(i);
      const std::string data = crashData(i, round);
      if (RegSetValueExA(key, name.c_str(), 0, REG_BINARY,
                         reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
        return 4;
      }
    }
    if (round == 0) signalReady();
  }
});

// reg-writes KEY PREFIX COUNT: waits for a line (so all writers start together), then writes
// COUNT distinct values PREFIX0..PREFIX(COUNT-1) under KEY, each holding its own name.
const bool regWrites = registerChildCommand("reg-writes", [](const std::vector<std::string>& a) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, a.at(0).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  signalReady();
  readLine();
  const unsigned count = static_cast<unsigned>(std::stoul(a.at(2)));
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = a.at(1) + std::to_string(i);
    const LSTATUS status =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>(name.size() + 1));
    if (status != ERROR_SUCCESS) return statusOf(status);
  }
  return statusOf(RegCloseKey(key));
});

// reg-as-uid UID KEY MODE: becomes UID, opens KEY (MODE "read": KEY_READ, "write": KEY_WRITE,
// "set": KEY_READ then sets a value on it) and exits with the status.
const bool regAsUid = registerChildCommand("reg-as-uid", [](const std::vector<std::string>& a) {
  if (setgroups(0, nullptr) != 0 || setuid(static_cast<uid_t>(std::stoul(a.at(0)))) != 0) {
    return 254;
  }
  const std::string& mode = a.at(2);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, a.at(1).c_str(), 0,
                                 mode == "write" ? KEY_WRITE : KEY_READ, &key);
  if (status != ERROR_SUCCESS) return statusOf(status);
  if (mode == "set") {
    const DWORD one = 1;
    status = RegSetValueExA(key, "Nobody", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                            sizeof one);
  } else if (mode == "read") {
    DWORD type = 0, size = 0;
    status = RegQueryValueExA(key, "Seen", nullptr, &type, nullptr, &size);
  }
  RegCloseKey(key);
  return statusOf(status);
});

// hold-read-lock PATH: opens PATH read-only, read-locks all of it, as any user who may read a
// key could, says ready and keeps the lock until a line arrives; exits 0 or errno.
const bool holdReadLock =
    registerChildCommand("hold-read-lock", [](const std::vector<std::string>& a) {
      const int fd = open(a.at(0).c_str(), O_RDONLY | O_CLOEXEC);
      struct flock all {};
      all.l_type = F_RDLCK;
      all.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &all) != 0) return errno;
      signalReady();
      readLine();
      return 0;
    });

// setting-after-failed-write NAME VALUE: reads the setting NAME (so it is cached), writes VALUE
// to it, and reads it again without a refresh; prints "<value read>|<exception text>" and exits
// 0 when the write threw, 1 when it did not.
const bool settingAfterFailedWrite =
    registerChildCommand("setting-after-failed-write", [](const std::vector<std::string>& a) {
      std::string before;
      qelRegQueryValue(a.at(0).c_str(), before, false);
      std::string text;
      try {
        qelRegSetValue(a.at(0).c_str(), a.at(1).c_str());
      } catch (const QELExceptionImpl& e) {
        text = e.what();
      }
      std::string after = "(none)";
      qelRegQueryValue(a.at(0).c_str(), after, false);
      for (char& c : text) c = c == '\r' || c == '\n' ? ' ' : c;
      std::printf("%s|%s\n", after.c_str(), text.c_str());
      return text.empty() ? 1 : 0;
    });

// open-read PATH: opens PATH read-only; exits 0 or errno.
const bool openRead = registerChildCommand("open-read", [](const std::vector<std::string>& a) {
  const int fd = open(a.at(0).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
});

}  // namespace
}  // namespace qel::test
