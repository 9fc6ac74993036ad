// A child that becomes traced by its parent and reports what the debugger calls do.
#include <cstdio>

#include <sys/ptrace.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "child_main.h"

namespace {

int runDebuggerOutput(const std::vector<std::string>&) {
  dup2(STDOUT_FILENO, STDERR_FILENO);  // debugger output goes where the parent reads
  win32::OutputDebugStringA("hidden;");
  std::printf("present=%d;", win32::IsDebuggerPresent());
  std::fflush(stdout);
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    std::printf("no-ptrace\n");
    std::fflush(stdout);
    qel::test::signalReady();
    return 0;
  }
  std::printf("present=%d;", win32::IsDebuggerPresent());
  std::fflush(stdout);
  win32::OutputDebugStringA("shown narrow;");
  win32::OutputDebugStringW(u"shown wide;");
  win32::OutputDebugStringA(nullptr);
  std::printf("\n");
  std::fflush(stdout);
  qel::test::signalReady();
  // Skips the exit-time leak check of sanitizer builds: it must trace the process itself,
  // which a traced process refuses.
  _exit(0);
}

const bool registered = qel::test::registerChildCommand("debugger-output", runDebuggerOutput);

}  // namespace
