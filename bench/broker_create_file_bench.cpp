// CreateFileW with write access through the handle broker plus CloseHandle, against the direct
// layer call on the same file, in one run. The program starts a broker of its own (a forked
// copy of itself running the daemon's server) on a private socket and root, and runs its
// client side with the broker on. Target: at most 2.5x the direct call. Each benchmark keeps
// its fastest repetition (the reporter reads repetitions, not aggregates).
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "bench_table.h"
#include "broker_config.h"
#include "broker_server.h"
#include "ratio_reporter.h"

namespace {

std::u16string gFile;

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

template <class Open>
void openAndClose(benchmark::State& state, Open open) {
  for (auto _ : state) {
    win32::HANDLE h = open();
    if (h == win32::INVALID_HANDLE_VALUE) {
      state.SkipWithError("CreateFileW failed");
      break;
    }
    win32::CloseHandle(h);
  }
}

void BM_Direct(benchmark::State& state) {
  openAndClose(state, [] {
    return win32::CreateFileW(gFile.c_str(), win32::GENERIC_WRITE, win32::FILE_SHARE_READ, nullptr,
                              win32::OPEN_ALWAYS, 0, nullptr);
  });
}

void BM_ThroughBroker(benchmark::State& state) {
  QelSysCalls& facade = *qelutil9();
  openAndClose(state, [&] {
    return facade.CreateFileW(gFile.c_str(), win32::GENERIC_WRITE, win32::FILE_SHARE_READ, nullptr,
                              win32::OPEN_ALWAYS, 0, nullptr);
  });
}

BENCHMARK(BM_Direct)->Repetitions(5);
BENCHMARK(BM_ThroughBroker)->Repetitions(5);

// The broker: the daemon's server in a child, until SIGTERM.
pid_t startBroker(const std::string& folder) {
  qel::broker::Config config;
  config.socket = folder + "/broker.sock";
  config.roots = {folder + "/root"};
  const pid_t pid = fork();
  if (pid != 0) return pid;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
  bool bound = false;
  std::string error;
  const int listener = qel::broker::openListener(config, bound, error);
  if (listener < 0 || stopFd < 0) {
    std::fprintf(stderr, "broker: %s\n", error.c_str());
    _exit(1);
  }
  _exit(qel::broker::runServer(config, listener, stopFd));
}

}  // namespace

int main(int argc, char** argv) {
  // The facade decides at load whether it uses the broker: run again with the settings made.
  if (std::getenv("QEL_BENCH_BROKER_FOLDER") == nullptr) {
    char folder[] = "/tmp/qel-broker-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    std::filesystem::create_directories(std::string(folder) + "/root");
    std::filesystem::create_directories(std::string(folder) + "/objects");
    setenv("QEL_BENCH_BROKER_FOLDER", folder, 1);
    setenv("QEL_GROUP_LEVEL", "2", 1);
    setenv("QEL_BROKER_SOCKET", (std::string(folder) + "/broker.sock").c_str(), 1);
    setenv("QEL_BROKER_UID", std::to_string(geteuid()).c_str(), 1);
    setenv("QEL_OBJECT_DIR", (std::string(folder) + "/objects").c_str(), 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  const std::string folder = std::getenv("QEL_BENCH_BROKER_FOLDER");
  gFile = wide(folder + "/root/file.bin");
  const pid_t broker = startBroker(folder);
  for (int i = 0; i < 500 && !std::filesystem::exists(folder + "/broker.sock"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  benchmark::Initialize(&argc, argv);
  qel::bench::TimeReporter reporter(qel::bench::TimeReporter::Clock::Real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double direct = reporter.time("BM_Direct");
  const double brokered = reporter.time("BM_ThroughBroker");
  if (direct > 0 && brokered > 0) {
    std::printf("\n[%.0f ns through the broker, %.0f ns direct]\n", brokered, direct);
    qel::bench::tableRow("CreateFileW(write)+CloseHandle through the broker",
                         "the direct CreateFileW", brokered / direct, 2.5);
  } else {
    std::printf("\nno ratio: a benchmark did not run\n");
  }
  kill(broker, SIGTERM);
  waitpid(broker, nullptr, 0);
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
