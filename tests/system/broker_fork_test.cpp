// A fork made while another thread is inside the facade's or the broker client's locks: the
// child takes each lock at once and talks to the broker on a connection of its own.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/lock.h>
#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "src/platform/base/settings.h"
#include "src/platform/com/broker_protocol.h"
#include "src/system/session_holder.h"

#include "support/test_support.h"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
namespace wire = win32::detail::broker;

// Runs `body` in a forked child; its exit status (0: body returned true), or -1 when the
// child did not end within the limit (it is killed then).
template <class Body>
int inForkedChild(Body body, std::chrono::milliseconds limit = 5s) {
  const pid_t child = fork();
  // _exit skips the exit handlers and the stdio buffers copied from the parent, so the child never
  // runs on into the rest of the test program.
  if (child == 0) _exit(body() ? 0 : 1);
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so a child stuck on a lock reaches
  // the time limit instead of blocking the test.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      // This wait blocks, but SIGKILL has already been sent; it reaps the child so that no zombie
      // stays behind.
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  // A death by signal N becomes 128+N, for example 139 for signal 11, which keeps it apart from
  // the 0 and 1 of body and from -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(BrokerFork, AChildTakesTheFacadesLocksThatAThreadHeldAtTheFork) {
  auto& holder = qel::detail::SessionHolder::instance();
  std::atomic<bool> held{false}, release{false};
  std::thread inside([&] {
    QelScopedLock start(holder.lock);
    QelScopedLock folder(qelutil9()->lock);
    // Set only once both locks are taken, so the fork below is sure to happen while this thread
    // owns them.
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(inForkedChild([&] {
              // fork copies only the calling thread. The owner of these locks does not exist here
              // to unlock them, so a lock copied in its held state would block until the limit and
              // give -1.
              QelScopedLock start(holder.lock);
              QelScopedLock folder(qelutil9()->lock);
              return true;
            }),
            0);
  release = true;
  inside.join();
}

// A broker of the test's own that answers every request at once (the handshake, then access
// denied), except a file named ".../hang", which it never answers.
class StubBroker {
 public:
  explicit StubBroker(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // The pipe comes last in the chain, so when ok_ is false there is neither a thread to join nor
    // a pipe to close.
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(listener_, 16) == 0 && pipe2(stop_, O_CLOEXEC) == 0;
    if (ok_) server_ = std::thread([this] { serve(); });
  }
  ~StubBroker() {
    if (ok_) {
      // The hangup on the read end wakes serve() from its endless poll. It comes only when every
      // copy of the write end is closed, so a forked child must have ended by now.
      close(stop_[1]);
      server_.join();
      close(stop_[0]);
    }
    close(listener_);
  }
  bool ok() const { return ok_; }
  int connections() const { return connections_; }
  bool hanging() const { return hanging_; }

 private:
  // One thread serves all connections. Slot 0 is the stop pipe, slot 1 the listener, and clients
  // start at slot 2.
  void serve() {
    std::vector<pollfd> wait = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (;;) {
      poll(wait.data(), wait.size(), -1);
      // Any event counts, because closing the write end reports POLLHUP and not POLLIN.
      if (wait[0].revents != 0) break;
      if ((wait[1].revents & POLLIN) != 0) {
        wait.push_back({accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
        ++connections_;
      }
      for (std::size_t i = 2; i < wait.size(); ++i) {
        if (wait[i].revents == 0) continue;
        std::vector<std::uint8_t> record;
        std::vector<int> fds;
        wire::Request request;
        if (wire::receiveRecord(wait[i].fd, record, fds) != 1 ||
            !wire::decodeRequest(record.data(), record.size(), fds.size(), request)) {
          close(wait[i].fd);
          // The erase moves the next client into slot i. Stepping back cancels the loop's ++i:
          // from 2 to 1 and back to 2, so that client is not skipped.
          wait.erase(wait.begin() + static_cast<std::ptrdiff_t>(i--));
          continue;
        }
        wire::closeAll(fds);
        wire::Reply reply;
        if (request.method == wire::Method::InitStep1) {
          reply.numbers = {7};
        } else if (request.method != wire::Method::InitStep2) {
          if (!request.strings.empty() && request.strings[0] &&
              request.strings[0]->find(u"hang") != std::u16string::npos) {
            // The connection stays open in the list, so the client keeps waiting while others are
            // still served.
            hanging_ = true;
            continue;
          }
          reply.result = win32::E_ACCESSDENIED;
        }
        std::vector<std::uint8_t> out;
        wire::encodeReply(reply, out);
        wire::sendRecord(wait[i].fd, out, {});
      }
    }
    for (std::size_t i = 2; i < wait.size(); ++i) close(wait[i].fd);
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  bool ok_ = false;
  std::thread server_;
  std::atomic<int> connections_{0};
  std::atomic<bool> hanging_{false};
};

TEST(BrokerFork, AChildGetsAFreshExchangeLockAndAConnectionOfItsOwn) {
  const SocketFolder sockets;
  const std::string path = sockets.socket().string();
  setenv("QEL_BROKER_SOCKET", path.c_str(), 1);
  setenv("QEL_BROKER_UID", std::to_string(geteuid()).c_str(), 1);
  if (win32::detail::brokerSocketPath() != path) {
    GTEST_SKIP() << "this process read the broker's socket setting before this test";
  }
  // Held in an optional so that the test can destroy the broker before it joins the waiting
  // thread.
  std::optional<StubBroker> broker(std::in_place, path);
  ASSERT_TRUE(broker->ok());
  void* object = nullptr;
  ASSERT_EQ(win32::CoCreateInstance(CLSID_QelHandleFactory, nullptr, win32::CLSCTX_LOCAL_SERVER,
                                    IID_IQelHandleFactory, &object),
            0);
  auto* proxy = static_cast<IQelHandleFactory*>(object);
  std::uint32_t response = 0;
  ASSERT_EQ(proxy->initStep1(1, &response), 0);
  ASSERT_EQ(proxy->initStep2(2), 0);
  const auto create = [&](const char16_t* name) {
    win32::BSTR path16 = win32::SysAllocString(name);
    win32::HANDLE file = win32::INVALID_HANDLE_VALUE;
    const win32::HRESULT result =
        proxy->createFile(path16, win32::GENERIC_WRITE, 0, win32::CREATE_NEW, 0, &file);
    win32::SysFreeString(path16);
    return result;
  };
  // A thread waits inside the exchange lock for a reply that never comes.
  std::thread inside([&] { create(u"/stub/hang"); });
  while (!broker->hanging()) std::this_thread::sleep_for(1ms);
  // Read after the hanging request arrived, so the parent's own connection is already counted.
  const int before = broker->connections();
  // Access denied is the stub's answer to an ordinary request, so getting it shows a full round
  // trip. On the parent's connection the count would not rise.
  EXPECT_EQ(inForkedChild([&] { return create(u"/stub/made") == win32::E_ACCESSDENIED; }), 0);
  EXPECT_EQ(broker->connections(), before + 1);  // the child's own
  // Stopping the broker ends the waiting exchange.
  broker.reset();
  inside.join();
  // Released after the join, because the waiting thread was still inside a call on this proxy.
  proxy->Release();
}

}  // namespace
}  // namespace qel::test
