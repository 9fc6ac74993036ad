// Children for the fault-translation tests: each mode ends in a way the parent checks.
#include <cstdlib>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <qelutils/exception.h>

#include "src/platform/faults/fault_signals.h"

#include "child_main.h"

namespace {

// Each mode raises a signal with a translator alive, already destroyed or alive on another thread.
// The exit status tells the parent who dealt with it: 42 the process's own handler, 3 a caught
// exception, 0 nobody.
constexpr int kOwnHandler = 42;
constexpr int kTranslated = 3;

__attribute__((noinline, no_sanitize("undefined"))) void writeNull() {
  // The pointer itself is volatile, so the compiler must load it and can't drop the store as a
  // known null dereference.
  volatile int* volatile p = nullptr;
  *p = 1;
}

// _exit is async-signal-safe; returning instead would rerun the faulting store.
void ownHandler(int) { _exit(kOwnHandler); }

// A page that faults until the translator below opens it: a fault that does not recur.
void* gClosedPage = nullptr;

void openClosedPage(unsigned int, void*) {
  mprotect(gClosedPage, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE);
}

__attribute__((noinline)) void writeClosedPage() { *static_cast<volatile int*>(gClosedPage) = 1; }

void installOwnHandler() {
  struct sigaction action {};
  action.sa_handler = ownHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

int runFault(const std::vector<std::string>& args) {
  const std::string mode = args.empty() ? "" : args[0];
  try {
    if (mode == "breakpoint-inside") {
      const QelSeToQelException translator;
      asm volatile("int3");
    } else if (mode == "own-handler-outside") {
      installOwnHandler();
      { const QelSeToQelException translator; }  // installs ours over the process's own
      writeNull();
    } else if (mode == "own-handler-inside-other-thread") {
      installOwnHandler();
      const QelSeToQelException translator;
      std::thread([] { writeNull(); }).join();
    } else if (mode == "sent-segv-inside") {
      const QelSeToQelException translator;
      raise(SIGSEGV);
    } else if (mode == "passed-on-then-inside") {
      // The first fault goes on to the default action, but its cause is gone when it is
      // retried: the handlers must stay, so the next fault is translated.
      gClosedPage = mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (gClosedPage == MAP_FAILED) return 2;
      win32::detail::setFaultTranslator(openClosedPage);
      writeClosedPage();
      win32::detail::setFaultTranslator(nullptr);
      const QelSeToQelException translator;
      writeNull();
    } else if (mode == "segv-outside") {
      { const QelSeToQelException translator; }
      writeNull();
    } else {
      return 2;
    }
  } catch (const QELExceptionImpl&) {
    return kTranslated;
  }
  return 0;
}

const bool registered = qel::test::registerChildCommand("fault", runFault);

}  // namespace
