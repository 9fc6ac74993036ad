// Children for the fault-translation tests: each mode ends in a way the parent checks.
#include <cstdlib>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <qelutils/exception.h>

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
      // The handler goes in before the translator is built. The faulting thread has no translator
      // of its own, and an exception escaping its function would call std::terminate, not reach
      // the catch below.
      installOwnHandler();
      const QelSeToQelException translator;
      std::thread([] { writeNull(); }).join();
    } else if (mode == "sent-segv-inside") {
      const QelSeToQelException translator;
      raise(SIGSEGV);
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
