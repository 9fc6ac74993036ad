#include "broker_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <time.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "src/platform/com/broker_protocol.h"

namespace qel::broker {
namespace {

namespace wire = win32::detail::broker;

// How long a stopping broker waits for its connections' threads before it leaves without them.
constexpr int kStopGraceMillis = 3000;

struct Connection {
  int fd;
  std::uint32_t uid;
  std::thread worker;
  bool done = false;
};

std::int64_t nowMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Bounds each receive (EAGAIN once it passes) or each send on a blocking socket.
void limitTo(int fd, int option, std::int64_t millis) {
  millis = std::max<std::int64_t>(millis, 1);
  const timeval limit{static_cast<time_t>(millis / 1000),
                      static_cast<suseconds_t>((millis % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

// Bytes waiting in the connection's receive queue.
int queuedBytes(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 ? queued : 0;
}

}  // namespace

std::optional<gid_t> resolveGroup(const std::string& group) {
  if (!group.empty() && group.find_first_not_of("0123456789") == std::string::npos &&
      group.size() < 10) {
    return static_cast<gid_t>(std::stoul(group));
  }
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

bool peerInGroup(int fd, const ucred& credentials, std::optional<gid_t> group) {
  if (!group) return false;
  if (credentials.gid == *group) return true;
  // The peer's supplementary groups as they were when it connected.
  std::vector<gid_t> groups(64);
  for (int round = 0; round < 4; ++round) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return std::find(groups.begin(), groups.end(), *group) != groups.end();
    }
    if (errno != ERANGE) return false;
    groups.resize(length / sizeof(gid_t) + 1);
  }
  return false;
}

void serveConnection(const Config& config, int fd, const Peer& peer) {
  Session session(config, peer);
  std::vector<std::uint8_t> record;
  std::vector<int> fds;
  // The socket blocks, each call bounded: a request costs one receive and one send. Stopping
  // shuts the socket down, which ends any of them at once.
  limitTo(fd, SO_SNDTIMEO, config.requestMillis);
  const std::int64_t handshakeDeadline = nowMillis() + config.handshakeMillis;
  bool idleLimitSet = false;
  for (;;) {
    const bool authorised = session.authorised();
    if (!authorised) {
      limitTo(fd, SO_RCVTIMEO, handshakeDeadline - nowMillis());
    } else if (!idleLimitSet) {
      limitTo(fd, SO_RCVTIMEO, config.idleMillis);
      idleLimitSet = true;
    }
    const int got = wire::receiveRecord(fd, record, fds);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stopRequested()) break;
      if (!authorised) {
        std::fprintf(stderr,
                     "qel-broker: no handshake from uid %u pid %u in time; connection closed\n",
                     peer.uid, peer.pid);
        break;
      }
      // Idle: closed, but never with a request waiting. The notice tells the client that
      // nothing it sent from now on is read, so it sends that again elsewhere.
      if (queuedBytes(fd) > 0) continue;
      wire::Reply notice;
      notice.result = wire::kIdleCloseResult;
      notice.numbers = {wire::kIdleCloseMark};
      std::vector<std::uint8_t> out;
      wire::encodeReply(notice, out);
      wire::sendRecord(fd, out, {});
      break;
    }
    if (got == 0 || stopRequested()) {
      wire::closeAll(fds);
      break;
    }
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
    if (!sent) break;  // gone, or not taking its replies within the limit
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
    error = config.socket + ": the socket path is " + std::to_string(config.socket.size()) +
            " bytes long, more than the " + std::to_string(sizeof address.sun_path - 1) +
            " a Unix socket's name may hold; choose a shorter one";
    return -1;
  }
  std::memcpy(address.sun_path, config.socket.c_str(), config.socket.size() + 1);
  // The folder: made root-only-writable when missing, so nobody can take the name meanwhile.
  std::string folder = config.socket.substr(0, config.socket.rfind('/'));
  if (folder.empty()) folder = "/";
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return -1;
  }
  // Anyone else who may write the folder could put their own listener at the name while this
  // broker is away, and the clients would talk to it.
  struct stat place;
  if (stat(folder.c_str(), &place) != 0 || !S_ISDIR(place.st_mode)) {
    error = folder + ": the socket's folder is not a folder";
    return -1;
  }
  if ((place.st_uid != 0 && place.st_uid != geteuid()) || (place.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(place.st_mode & 07777));
    error = folder + ": the socket's folder (owner uid " + std::to_string(place.st_uid) +
            ", mode " + mode +
            ") can be written by others than root and the broker's user; refusing to start. "
            "Make it owned by root (or the broker's user) and writable by its owner alone "
            "(mode 0755)";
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

int runServer(const Config& config, int listener, int stopSignalFd) {
  const std::optional<gid_t> writers = resolveGroup(config.writersGroup);
  if (!writers) {
    std::fprintf(stderr,
                 "qel-broker: the writers' group %s does not exist: only root writes the "
                 "product key\n",
                 config.writersGroup.c_str());
  }
  std::list<Connection> connections;
  std::map<std::uint32_t, std::size_t> perUid;
  std::map<std::uint32_t, std::pair<std::int64_t, unsigned>> turnedAway;  // last line, since
  std::mutex lock;
  const auto reap = [&] {
    std::lock_guard hold(lock);
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->worker.join();
        if (--perUid[it->uid] == 0) perUid.erase(it->uid);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  };
  for (;;) {
    pollfd wait[2] = {{listener, POLLIN, 0}, {stopSignalFd, POLLIN, 0}};
    const int ready = poll(wait, 2, 1000);
    reap();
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
    const std::size_t ofUid = perUid.count(credentials.uid) != 0 ? perUid[credentials.uid] : 0;
    if (connections.size() >= config.maxConnections || ofUid >= config.maxConnectionsPerUid) {
      // One line a second at most per uid, so a flood does not flood the log as well.
      auto& [lastLine, quiet] = turnedAway[credentials.uid];
      const std::int64_t now = nowMillis();
      if (now - lastLine >= 1000) {
        std::fprintf(stderr,
                     "qel-broker: too many connections %s; uid %u pid %u turned away (and %u "
                     "more since the last such line)\n",
                     ofUid >= config.maxConnectionsPerUid ? "from this uid" : "in all",
                     credentials.uid, static_cast<unsigned>(credentials.pid), quiet);
        lastLine = now;
        quiet = 0;
      } else {
        ++quiet;
      }
      ::close(fd);
      continue;
    }
    ++perUid[credentials.uid];
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    connection.uid = credentials.uid;
    const Peer peer{credentials.uid, static_cast<std::uint32_t>(credentials.pid),
                    credentials.uid == 0 || peerInGroup(fd, credentials, writers)};
    connection.worker = std::thread([&config, &connection, &lock, fd, peer] {
      serveConnection(config, fd, peer);
      std::lock_guard done(lock);
      ::close(fd);
      connection.done = true;
    });
  }
  // Stopping: every thread wakes from its wait, and one inside a request (a long copy) stops
  // at its next step.
  requestStop();
  {
    std::lock_guard hold(lock);
    for (auto& connection : connections) {
      if (!connection.done) shutdown(connection.fd, SHUT_RDWR);
    }
  }
  const std::int64_t giveUp = nowMillis() + kStopGraceMillis;
  for (;;) {
    reap();
    {
      std::lock_guard hold(lock);
      if (connections.empty()) break;
      if (nowMillis() >= giveUp) {
        // Stuck in a call the kernel does not interrupt: the process ends without them.
        std::fprintf(stderr, "qel-broker: %zu connections did not end in time\n",
                     connections.size());
        for (auto& connection : connections) connection.worker.detach();
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace qel::broker
