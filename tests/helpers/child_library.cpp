// A child that loads the shared library itself, uses its per-thread data and fault handlers,
// and unloads it while a thread that used it is still running.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <qelutils/exception.h>

#include "child_main.h"

namespace {

using GetData = QelTls::Data& (*)();
using Member = void (*)(void*);

void* handlerOf(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return reinterpret_cast<void*>(current.sa_sigaction);
}

struct Library {
  void* handle = nullptr;
  GetData getData = nullptr;
  Member construct = nullptr;
  Member destroy = nullptr;
};

bool load(const std::string& path, Library& library) {
  library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) return false;
  library.getData = reinterpret_cast<GetData>(dlsym(library.handle, "_ZN6QelTls7getDataEv"));
  library.construct =
      reinterpret_cast<Member>(dlsym(library.handle, "_ZN19QelSeToQelExceptionC1Ev"));
  library.destroy = reinterpret_cast<Member>(dlsym(library.handle, "_ZN19QelSeToQelExceptionD1Ev"));
  return library.getData != nullptr && library.construct != nullptr && library.destroy != nullptr;
}

bool unload(const std::string& path, Library& library) {
  dlclose(library.handle);
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

int runLoadLibrary(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string& path = args[0];
  std::string report;
  Library library;
  if (!load(path, library)) return 3;

  // A thread's data, made by the library, goes with the thread.
  std::thread([&] { library.getData().lastMessage = "from a thread"; }).join();

  // A thread that used the library outlives it: its end must not call into unmapped code.
  std::atomic<int> stage{0};
  std::thread lingering([&] {
    library.getData().lastMessage = "lingering";
    stage = 1;
    while (stage.load() != 2) usleep(1000);
  });
  while (stage.load() != 1) usleep(1000);
  report += unload(path, library) ? "unloaded;" : "still-loaded;";
  stage = 2;
  lingering.join();

  // A translator installs the library's handlers; unloading gives the old ones back. It runs
  // on a thread of its own, whose end releases the thread's alternate stack (until then the
  // loader keeps the library, as it does for any module with pending thread-local destructors).
  if (!load(path, library)) return 3;
  void* before = handlerOf(SIGSEGV);
  bool installed = false;
  std::thread([&] {
    alignas(QelSeToQelException) unsigned char translator[sizeof(QelSeToQelException)];
    library.construct(translator);
    library.destroy(translator);
    Dl_info where{};
    installed = dladdr(handlerOf(SIGSEGV), &where) != 0 && where.dli_fname != nullptr &&
                std::string(where.dli_fname).find("libqelutils") != std::string::npos;
  }).join();
  report += installed ? "installed;" : "not-installed;";
  report += unload(path, library) ? "unloaded;" : "still-loaded;";
  report += handlerOf(SIGSEGV) == before ? "handlers-restored" : "handlers-left";
  std::printf("%s\n", report.c_str());
  std::fflush(stdout);
  qel::test::signalReady();
  // The lingering thread's data went with the library, as it would on Windows.
  _exit(0);
}

const bool registered = qel::test::registerChildCommand("load-library", runLoadLibrary);

}  // namespace
