#include "broker_server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "src/platform/com/broker_protocol.h"

namespace qel::broker {
namespace {

namespace wire = win32::detail::broker;

// Connections served at once; more are closed at once rather than starve the machine.
constexpr std::size_t kMaxConnections = 512;

struct Connection {
  int fd;
  std::thread worker;
  bool done = false;
};

}  // namespace

void serveConnection(const Config& config, int fd, const Peer& peer) {
  Session session(config, peer);
  std::vector<std::uint8_t> record;
  std::vector<int> fds;
  for (;;) {
    const int got = wire::receiveRecord(fd, record, fds);
    if (got == 0) break;
    wire::Request request;
    if (got < 0 || !wire::decodeRequest(record.data(), record.size(), fds.size(), request)) {
      if (got < 0 && errno != EMSGSIZE) break;  // the connection went away
      wire::closeAll(fds);
      std::fprintf(stderr, "qel-broker: malformed request from uid %u pid %u; connection closed\n",
                   peer.uid, peer.pid);
      break;
    }
    request.fds = std::move(fds);
    fds.clear();
    wire::Reply reply = session.handle(request);
    std::vector<std::uint8_t> out;
    wire::encodeReply(reply, out);
    const bool sent = wire::sendRecord(fd, out, reply.fds);
    wire::closeAll(reply.fds);
    if (!sent) break;
  }
}

int openListener(const Config& config, bool& bound, std::string& error) {
  bound = false;
  // Socket activation: systemd passes the listener as descriptor 3.
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  if (pid != nullptr && count != nullptr && std::strtol(pid, nullptr, 10) == getpid()) {
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    int type = 0;
    socklen_t length = sizeof type;
    if (std::strtol(count, nullptr, 10) < 1 ||
        getsockopt(3, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
      error =
          "the socket passed by systemd is not a sequential-packet socket "
          "(ListenSequentialPacket=)";
      return -1;
    }
    fcntl(3, F_SETFD, FD_CLOEXEC);
    return 3;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (config.socket.size() >= sizeof address.sun_path) {
    error = config.socket + ": the path is too long for a socket";
    return -1;
  }
  std::memcpy(address.sun_path, config.socket.c_str(), config.socket.size() + 1);
  // The folder: made root-only-writable when missing, so nobody can take the name meanwhile.
  const std::string folder = config.socket.substr(0, config.socket.rfind('/'));
  if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  struct stat existing;
  if (lstat(config.socket.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = config.socket + ": exists and is not a socket";
      ::close(fd);
      return -1;
    }
    // A socket left by a broker that died is removed; a live broker keeps its own.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool alive =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (alive) {
      error = config.socket + ": another broker is listening";
      ::close(fd);
      return -1;
    }
    unlink(config.socket.c_str());
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(config.socket.c_str(), 0666) != 0 || listen(fd, 128) != 0) {
    error = config.socket + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  bound = true;
  return fd;
}

int runServer(const Config& config, int listener, int stopFd) {
  std::list<Connection> connections;
  std::mutex lock;
  for (;;) {
    pollfd wait[2] = {{listener, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = poll(wait, 2, 1000);
    {
      // Join the threads whose connections ended.
      std::lock_guard hold(lock);
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          it->worker.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (ready < 0 && errno != EINTR) return 1;
    if (ready <= 0) continue;
    if ((wait[1].revents & POLLIN) != 0) break;
    if ((wait[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      ::close(fd);
      continue;
    }
    std::lock_guard hold(lock);
    if (connections.size() >= kMaxConnections) {
      std::fprintf(stderr, "qel-broker: too many connections; uid %u pid %u turned away\n",
                   credentials.uid, static_cast<unsigned>(credentials.pid));
      ::close(fd);
      continue;
    }
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    const Peer peer{credentials.uid, static_cast<std::uint32_t>(credentials.pid)};
    connection.worker = std::thread([&config, &connection, &lock, fd, peer] {
      serveConnection(config, fd, peer);
      std::lock_guard done(lock);
      ::close(fd);
      connection.done = true;
    });
  }
  // Stopping: every connection is cut, so each thread ends at its next receive.
  {
    std::lock_guard hold(lock);
    for (auto& connection : connections) {
      if (!connection.done) shutdown(connection.fd, SHUT_RDWR);
    }
  }
  for (auto& connection : connections) connection.worker.join();
  return 0;
}

}  // namespace qel::broker
