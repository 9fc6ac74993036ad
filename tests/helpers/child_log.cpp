// Subcommands for the debug log and trace tests: write lines from several threads, write from a
// process whose settings point elsewhere, trace under given settings.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
