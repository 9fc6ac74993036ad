// Subcommands for the debug log and trace tests: write lines from several threads, write from a
// process whose settings point elsewhere, trace under given settings, write on command and time
// it, and plant files as another user would.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/log.h>
#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/syscalls.h>
#include <qelutils/trace.h>
#include <qelutils/win32.h>

#include "child_main.h"

namespace qel::test {
namespace {

// log-lines THREADS COUNT TAG: each thread logs COUNT lines "TAG <pid> <tid> <i>".
const bool logLines = registerChildCommand("log-lines", [](const std::vector<std::string>& a) {
  const int threads = std::stoi(a.at(0));
  const int count = std::stoi(a.at(1));
  const std::string tag = a.at(2);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      const win32::DWORD pid = win32::GetCurrentProcessId();
      const win32::DWORD tid = win32::GetCurrentThreadId();
      for (int i = 0; i < count; ++i) qellog("%s %08x %08x %d", tag.c_str(), pid, tid, i);
    });
  }
  for (std::thread& w : workers) w.join();
  return 0;
});

// log-text TEXT: logs TEXT as a plain message, then prints the thread's last message.
const bool logText = registerChildCommand("log-text", [](const std::vector<std::string>& a) {
  qellog("%s", a.at(0).c_str());
  std::printf("%s\n", QELExceptionImpl::getLastMessage().c_str());
  return 0;
});

// trace REPOSITORY LEVEL MODULE...: writes one trace line "L<level> <module>" for each pair, with
// the repository folder set by the program; module "-" passes null texts.
const bool trace = registerChildCommand("trace", [](const std::vector<std::string>& a) {
  qelSetRepositoryDefault(a.at(0).c_str());
  for (std::size_t i = 1; i + 1 < a.size(); i += 2) {
    const auto level = static_cast<std::uint32_t>(std::stoul(a[i]));
    const char* module = a[i + 1] == "-" ? nullptr : a[i + 1].c_str();
    const bool none = module == nullptr;
    qeltrace2(level, module, none ? nullptr : "func", none ? nullptr : "file.cpp", 42,
              none ? nullptr : "stamp", "L%u %s", level, none ? "(null)" : module);
  }
  return 0;
});

// write-script REPOSITORY: sets the repository folder, then reads commands, one a line, until
// an empty one: "log N TEXT" logs N lines "TEXT <i>", "trace N TEXT" traces N lines at level 3
// in module "script", "block N TEXT" makes N block traces "TEXT <i>". After each command it
// prints the milliseconds of the first call and the longest of the others, then "ready".
const bool writeScript =
    registerChildCommand("write-script", [](const std::vector<std::string>& a) {
      qelSetRepositoryDefault(a.at(0).c_str());
      for (std::string command = readLine(); !command.empty(); command = readLine()) {
        std::istringstream in(command);
        std::string what;
        int count = 0;
        std::string text;
        in >> what >> count >> text;
        double first = 0;
        double longest = 0;
        for (int i = 0; i < count; ++i) {
          const auto start = std::chrono::steady_clock::now();
          if (what == "log") qellog("%s %d", text.c_str(), i);
          if (what == "trace")
            qeltrace2(3, "script", "run", "script.cpp", 1, "", "%s %d", text.c_str(), i);
          if (what == "block") QelBlockTrace block("%s %d", text.c_str(), i);
          const double ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
          if (i == 0) first = ms;
          if (i > 0) longest = std::max(longest, ms);
        }
        std::printf("%.3f %.3f\n", first, longest);
        signalReady();
      }
      return 0;
    });

// trace-thread REPOSITORY: traces one line "from a thread" from a second thread and prints that
// thread's process and kernel thread ids as eight hexadecimal digits, then "ready".
const bool traceThread =
    registerChildCommand("trace-thread", [](const std::vector<std::string>& a) {
      qelSetRepositoryDefault(a.at(0).c_str());
      unsigned pid = 0;
      unsigned tid = 0;
      std::thread second([&] {
        pid = static_cast<unsigned>(getpid());
        tid = static_cast<unsigned>(gettid());
        qeltrace2(3, "thread", "run", "thread.cpp", 1, "", "from a thread");
      });
      second.join();
      std::printf("%08x %08x\n", pid, tid);
      signalReady();
      return 0;
    });

// log-forever SIZE: logs lines "long <i> xxx..." of SIZE bytes until killed, saying ready after
// the first.
const bool logForever =
    registerChildCommand("log-forever", [](const std::vector<std::string>& a) -> int {
      const std::string filler(std::stoul(a.at(0)), 'x');
      qellog("long 0 %s", filler.c_str());
      signalReady();
      for (unsigned i = 1;; ++i) qellog("long %u %s", i, filler.c_str());
    });

// flip-log PATH TARGET: replaces PATH over and over, until killed, by a file of its own
// ("decoy") and by a link to TARGET, each made beside it and renamed over it; says ready after
// the first round.
const bool flipLog = registerChildCommand("flip-log", [](const std::vector<std::string>& a) -> int {
  const std::string& path = a.at(0);
  const std::string file = path + ".file";
  const std::string link = path + ".link";
  for (bool ready = false;; ready = true) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, "decoy\n", 6) != 6) return 3;
    close(fd);
    if (rename(file.c_str(), path.c_str()) != 0) return 4;
    unlink(link.c_str());
    if (symlink(a.at(1).c_str(), link.c_str()) != 0 || rename(link.c_str(), path.c_str()) != 0) {
      return 5;
    }
    if (!ready) signalReady();
  }
});

// plant-bytes PATH SIZE: makes PATH (mode 0666) with SIZE random bytes; exits 0 or errno.
const bool plantBytes = registerChildCommand("plant-bytes", [](const std::vector<std::string>& a) {
  const int fd = open(a.at(0).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  fchmod(fd, 0666);
  std::mt19937 random(std::random_device{}());
  std::vector<unsigned char> bytes(std::stoul(a.at(1)));
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return whole ? 0 : 5;
});

// plant-link TARGET PATH: makes PATH a symbolic link to TARGET; exits 0 or errno.
const bool plantLink = registerChildCommand("plant-link", [](const std::vector<std::string>& a) {
  return symlink(a.at(0).c_str(), a.at(1).c_str()) == 0 ? 0 : errno;
});

// append-bytes PATH TEXT: appends TEXT, without a line end, in one write; exits 0 or errno.
const bool appendBytes =
    registerChildCommand("append-bytes", [](const std::vector<std::string>& a) {
      const int fd = open(a.at(0).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) return errno;
      const std::string& text = a.at(1);
      const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      return whole ? 0 : 5;
    });

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// reg-set NAME VALUE: writes a setting; prints the exception text when it throws (exit 0), or
// "ok" (exit 1, since the tests expect a refusal).
const bool regSet = registerChildCommand("reg-set", [](const std::vector<std::string>& a) {
  try {
    qelRegSetValue(a.at(0).c_str(), a.at(1).c_str());
  } catch (const QELExceptionImpl& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::printf("%s\n", text.c_str());
    return 0;
  }
  std::printf("ok\n");
  return 1;
});

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// appdata: prints the shared data folder (or "null") twice and whether both calls gave the same
// buffer.
const bool appdata = registerChildCommand("appdata", [](const std::vector<std::string>&) {
  const win32::WCHAR* first = qelutil9()->getCommonAppdataQuelba();
  const win32::WCHAR* second = qelutil9()->getCommonAppdataQuelba();
  if (first == nullptr) {
    std::printf("null\n");
    return 0;
  }
  std::u16string wide(first);
  std::string narrow;
  for (char16_t c : wide) narrow += static_cast<char>(c);  // the tests use ASCII folders
  std::printf("%s %s\n", narrow.c_str(), first == second ? "same" : "different");
  return 0;
});

// create-with-umask PATH: creates PATH as an ordinary program would (mode 0666 under umask 022).
const bool createWithUmask =
    registerChildCommand("create-with-umask", [](const std::vector<std::string>& a) {
      std::FILE* f = std::fopen(a.at(0).c_str(), "w");
      if (f == nullptr) return 1;
      std::fputs("made\n", f);
      return std::fclose(f) == 0 ? 0 : 1;
    });

// append-to PATH: appends a line; 0 when the file could be opened for writing.
const bool appendTo = registerChildCommand("append-to", [](const std::vector<std::string>& a) {
  std::FILE* f = std::fopen(a.at(0).c_str(), "a");
  if (f == nullptr) return 1;
  std::fputs("appended\n", f);
  return std::fclose(f) == 0 ? 0 : 1;
});

}  // namespace
}  // namespace qel::test
