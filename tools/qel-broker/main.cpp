// qel-broker: the privileged side of the library's system-call facade.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/version.h>

#include "broker_config.h"
#include "broker_server.h"

namespace {

const char kUsage[] =
    "usage: qel-broker [--config FILE] [--check-config] [--version]\n"
    "Opens files, folders, mappings and registry keys for unprivileged processes of the\n"
    "library, inside the roots of its policy, and passes them back over its socket.\n"
    "  --config FILE   read the configuration from FILE (default /etc/qel-broker.conf if it\n"
    "                  exists)\n"
    "  --check-config  print the policy that would apply and exit\n"
    "  --version       show the version of the broker and of the library it was built with\n"
    "  --help          show this help\n";

}  // namespace

int main(int argc, char** argv) {
  std::string configFile;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("qel-broker %s\n", qelVersion());
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (arg == "--check-config") {
      check = true;
    } else if (arg == "--config" && i + 1 < argc) {
      configFile = argv[++i];
    } else if (arg.rfind("--config=", 0) == 0) {
      configFile = arg.substr(9);
    } else {
      std::fprintf(stderr, "qel-broker: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  qel::broker::Config config = qel::broker::defaultConfig();
  struct stat info;
  if (configFile.empty() && stat("/etc/qel-broker.conf", &info) == 0) {
    configFile = "/etc/qel-broker.conf";
  }
  std::string error;
  if (!configFile.empty() && !qel::broker::loadConfig(configFile, config, error)) {
    std::fprintf(stderr, "qel-broker: %s\n", error.c_str());
    return 2;
  }
  if (check) {
    qel::broker::describePolicy(config, std::cout);
    return std::cout.flush() ? 0 : 1;
  }

  // SIGTERM and SIGINT arrive on a descriptor, so every thread keeps running until told.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::fprintf(stderr, "qel-broker: signalfd: %s\n", std::strerror(errno));
    return 1;
  }
  umask(022);
  bool bound = false;
  const int listener = qel::broker::openListener(config, bound, error);
  if (listener < 0) {
    std::fprintf(stderr, "qel-broker: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "qel-broker: listening on %s (pid %d)\n", config.socket.c_str(),
               static_cast<int>(getpid()));
  const int status = qel::broker::runServer(config, listener, stopFd);
  ::close(listener);
  if (bound) unlink(config.socket.c_str());
  std::fprintf(stderr, "qel-broker: stopped\n");
  // Without running destructors: a connection's thread that did not end in time may remain.
  std::fflush(stdout);
  _exit(status);
}
