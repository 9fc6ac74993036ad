// The facade with the broker on, against a real qel-broker that each test starts on a private
// socket with private roots; clients are child processes, most of them running as nobody.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/registry.h>
#include <qelutils/win32.h>

#include "src/platform/com/broker_protocol.h"

#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Widens one char to one UTF-16 unit without decoding, so it holds for ASCII text such as the
// temporary paths used here.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Sets environment variables for the children started while it lives.
class ScopedEnv {
 public:
  // Saves each old value before overwriting it. An unset variable is kept as nullopt rather than
  // as an empty string, because the destructor has to tell "put it back" from "remove it". The
  // text is copied out first, as setenv may invalidate the pointer that getenv gave.
  ScopedEnv(std::vector<std::pair<std::string, std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    // Restores in the order of saving, so one list must name a variable once. Nested scopes unwind
    // correctly because the inner object is destroyed first.
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Tries a real connection instead of looking for the socket file, since a file may exist with
// nobody listening on it. The socket type has to match the listener's, or connect fails. The
// broker sees each probe as a client that leaves at once.
bool connectable(const fs::path& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A qel-broker process with a configuration file of the test's own.
class BrokerProcess {
 public:
  // Forks and execs the broker, then waits until its socket accepts connections or about 5 s have
  // passed (500 tries, 10 ms apart). A broker that never came up is not reported here, so a test
  // has to check ready() before relying on it. A uid of 0 means no change of identity.
  BrokerProcess(const fs::path& config, const fs::path& socketPath, uid_t uid = 0)
      : socket_(socketPath) {
    pid_ = fork();
    if (pid_ == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      // The broker's stderr is dropped unless QEL_BROKER_TEST_LOG is set, which lets its messages
      // through when a test has to be debugged.
      if (std::getenv("QEL_BROKER_TEST_LOG") == nullptr) dup2(quiet, 2);
      // The groups and the gid go before the uid: once setuid has given up root, the process may
      // no longer change them.
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
        _exit(99);
      // execl returns only when it failed. _exit then ends the child without running the exit
      // handlers or flushing the stdio buffers it copied from the test process. Status 98 means
      // the exec failed, 99 that the identity could not be changed.
      execl(QEL_BROKER_BIN, "qel-broker", "--config", config.c_str(), nullptr);
      _exit(98);
    }
    for (int i = 0; i < 500 && !connectable(socket_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~BrokerProcess() { stop(); }
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  bool ready() const { return connectable(socket_); }
  pid_t pid() const { return pid_; }
  // SIGTERM, then the exit status (128+N for a signal N; -1 when it had to be killed).
  int stop() {
    // Makes a second call harmless: the destructor calls stop() again after a test already did,
    // and gets the stored status. It also covers a failed fork, where pid_ is -1 and kill(-1, ...)
    // would signal every process it may reach.
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int raw = 0;
    // Polls with WNOHANG for about 5 s so that a broker which ignores SIGTERM cannot hang the test
    // run.
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        // A clean exit gives its own code, while death by an unhandled SIGTERM (15) gives 143. A
        // test expecting 0 therefore also proves that the broker handled the signal.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid_ = -1;
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    // SIGKILL cannot be ignored, so the blocking waitpid that follows returns and leaves no
    // zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = -1;
    return status_;
  }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Counts the entries under /proc/<pid>/fd. The iterator's own descriptor belongs to the test
// process, so it does not add to the broker's count.
int openDescriptors(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

class Broker : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the broker and nobody's clients";
    if (!fs::exists(QEL_BROKER_BIN)) GTEST_SKIP() << "qel-broker is not built";
    root_ = path("root");
    outside_ = path("outside");
    fs::create_directories(root_);
    fs::create_directories(outside_);
    fs::create_directories(path("run"));
    // Root-owned and 0755: nobody may change anything there but through the broker.
    for (const auto& p : {root_, outside_, path("run")}) fs::permissions(p, fs::perms(0755));
    fs::create_directory_symlink(outside_, root_ / "link");
    std::ofstream(outside_ / "target") << "outside";
    fs::create_symlink(outside_ / "target", root_ / "leaf");
    fs::create_hard_link(outside_ / "target", root_ / "hard");
    // Socket paths are short (108 bytes): the socket's folder is made apart from the test's.
    sockets_ = std::make_unique<SocketFolder>();
    run_ = sockets_->path();
    socket_ = sockets_->socket();
    writeConfig("");
  }

  void TearDown() override {
    sockets_.reset();
    TempFolderTest::TearDown();
  }

  // The private broker's configuration, with `extra` lines after the socket and the root.
  void writeConfig(const std::string& extra) {
    std::ofstream config(path("broker.conf"));
    config << "# a private broker\nsocket = " << socket_.string() << "\nroot = " << root_.string()
           << "\n"
           << extra;
  }

  // Environment for clients: the broker on, at this test's socket.
  ScopedEnv clientEnv() const {
    // Returned as a prvalue, so the caller's variable is constructed directly. A copy would
    // restore the environment when the temporary died and leave the children without it.
    return ScopedEnv({{"QEL_GROUP_LEVEL", "2"}, {"QEL_BROKER_SOCKET", socket_.string()}});
  }

  std::unique_ptr<SocketFolder> sockets_;
  fs::path root_, outside_, run_, socket_;
};

TEST_F(Broker, NobodyWorksInsideARootAndIsRefusedEverywhereElse) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  {
    const ScopedEnv env = clientEnv();
    EXPECT_EQ(runChild({"broker-ops", root_.string(), outside_.string()}), 0);
  }
  // What nobody made is there, made by the broker; nothing appeared outside.
  const auto made = readBytes(root_ / "sub" / "f");
  ASSERT_EQ(made.size(), 4096u);  // grown by the mapping, as a mapping larger than its file does
  EXPECT_EQ(std::string(made.begin(), made.begin() + 5), "jello");
  EXPECT_FALSE(fs::exists(root_ / "sub" / "moved"));
  // Collects the whole listing instead of testing for particular names, so a stray file of
  // whatever name fails the comparison.
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(outside_)) {
    outside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{"target"});
  EXPECT_EQ(readBytes(outside_ / "target"),
            (std::vector<std::uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e'}));
  EXPECT_EQ(broker.stop(), 0);  // SIGTERM ends it cleanly
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Broker, ShareModesHoldAcrossTheBroker) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const fs::path file = root_ / "shared";
  const ScopedEnv env = clientEnv();
  Child holder({"broker-hold", file.string()});
  ASSERT_TRUE(holder.waitReady());
  using namespace win32;
  // Clears the error first, so that a code left over from an earlier call cannot satisfy the check
  // after the failed open.
  SetLastError(0);
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The second waitReady is the child's answer to "close". Without waiting for it, the next open
  // could run while the holder still has the file and fail for the wrong reason.
  holder.send("close");
  ASSERT_TRUE(holder.waitReady());
  HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  holder.send("");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(Broker, ExistingNamedMemoryThroughTheBrokerIs183) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  using namespace win32;
  const char name[] = "Global\\qel-broker-test-memory";
  // Created before the client environment is set, and kept open with its view while the child
  // runs, so the name already exists when the child asks for it.
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  ASSERT_NE(m, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  view[0] = 'q';
  {
    const ScopedEnv env = clientEnv();
    EXPECT_EQ(runChild({"broker-map-existing", name}), 0);
  }
  UnmapViewOfFile(view);
  CloseHandle(m);
}

TEST_F(Broker, AnUnusableBrokerFailsTheFirstCallOnlyThenTheSystemServes) {
  // No broker at all.
  {
    const ScopedEnv env = clientEnv();
    EXPECT_EQ(runChild({"broker-first-call", path("a").string()}), 0);
  }
  // A broker that does not run as root: the client says nothing to it.
  fs::create_directories(run_ / "nobody");
  ASSERT_EQ(chown((run_ / "nobody").c_str(), 65534, 65534), 0);
  const fs::path socketPath = run_ / "nobody" / "broker.sock";
  std::ofstream(path("nobody.conf"))
      << "socket = " << socketPath.string() << "\nroot = " << root_.string() << "\n";
  BrokerProcess impostor(path("nobody.conf"), socketPath, 65534);
  ASSERT_TRUE(impostor.ready());
  const ScopedEnv env({{"QEL_GROUP_LEVEL", "2"}, {"QEL_BROKER_SOCKET", socketPath.string()}});
  EXPECT_EQ(runChild({"broker-first-call", path("b").string()}), 0);
}

TEST_F(Broker, ClientsReconnectAfterTheBrokerRestarts) {
  // Held by pointer so that it can be replaced while the client lives on. The explicit stop()
  // further down matters: make_unique starts the new broker before the assignment destroys the old
  // one, and both use the same socket path.
  auto broker = std::make_unique<BrokerProcess>(path("broker.conf"), socket_);
  ASSERT_TRUE(broker->ready());
  const ScopedEnv env = clientEnv();
  Child client({"broker-session"});
  ASSERT_TRUE(client.waitReady());
  // Sends one command and returns the client's line. A client that died or stayed silent gives "no
  // answer", which cannot be mistaken for the success code "0".
  const auto write = [&](const std::string& name) {
    client.send("write " + (root_ / name).string());
    return client.waitReady() ? client.line() : std::string("no answer");
  };
  EXPECT_EQ(write("one"), "0");
  EXPECT_EQ(broker->stop(), 0);
  broker = std::make_unique<BrokerProcess>(path("broker.conf"), socket_);
  ASSERT_TRUE(broker->ready());
  // This is the same client process, whose connection ended with the first broker. The write to
  // "three" then shows that the new connection keeps working.
  EXPECT_EQ(write("two"), "0");
  EXPECT_EQ(write("three"), "0");
  client.send("");
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(Broker, AForkedChildTalksToTheBrokerOnItsOwnConnection) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const ScopedEnv env = clientEnv();
  EXPECT_EQ(runChild({"broker-fork", root_.string()}), 0);
  for (const char* side : {"child-", "parent-"}) {
    for (int i = 0; i < 50; ++i) {
      const std::string name = side + std::to_string(i);
      // Each file has to contain its own name, "child-7" in child-7 for example, so a request or
      // descriptor that crossed between the two processes would show as wrong or missing content.
      const auto bytes = readBytes(root_ / name);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), name);
    }
  }
}

TEST_F(Broker, ManyClientsAtOnceLeaveNoDescriptorBehind) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const ScopedEnv env = clientEnv();
  // The first request opens what the broker keeps for good (the object folder, say).
  ASSERT_EQ(runChild({"broker-load", root_.string(), "warm", "1"}), 0);
  // The warm-up client's connection closes a moment after it exits: count once that settled.
  int before = openDescriptors(broker.pid());
  // Samples every 50 ms and stops at the first two equal counts, after 2 s at the latest. A
  // baseline taken too early would include the closing connection and make the final comparison
  // fail.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    const int now = openDescriptors(broker.pid());
    if (now == before) break;
    before = now;
  }
  {
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < 32; ++i) {
      // All 32 clients are started before the first wait, so that they overlap. Waiting inside
      // this loop would run them one after another.
      clients.push_back(std::make_unique<Child>(
          std::vector<std::string>{"broker-load", root_.string(), std::to_string(i), "200"}));
    }
    for (auto& client : clients) EXPECT_EQ(client->wait(60s), 0);
  }
  // Connections end as their clients exit; give the broker a moment to close them.
  int after = openDescriptors(broker.pid());
  // Allows up to 2 s (200 steps of 10 ms) for the count to fall back. One descriptor lost per
  // client would still leave it 32 too high.
  for (int i = 0; i < 200 && after != before; ++i) {
    std::this_thread::sleep_for(10ms);
    after = openDescriptors(broker.pid());
  }
  EXPECT_EQ(after, before);
  int left = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "load-3"
    // counts, "warm-load-3" does not.
    left += entry.path().filename().string().rfind("load-", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(left, 0);
}

namespace wire = win32::detail::broker;

// Connects without the client library, so that a test can send records the library would not.
// Gives -1 on failure; otherwise the caller owns the descriptor and closes it.
int connectRaw(const fs::path& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // Receiving gives up after 5 s, so a broker that neither answers nor closes the connection fails
  // the test instead of hanging it.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// One request on a raw connection; the reply's result, or 1 when the broker closed it.
wire::Reply exchange(int fd, wire::Method method, std::vector<std::uint32_t> numbers,
                     std::vector<std::optional<std::u16string>> strings = {}) {
  wire::Request request;
  request.method = method;
  request.numbers = std::move(numbers);
  request.strings = std::move(strings);
  std::vector<std::uint8_t> record;
  wire::Reply reply;
  // Set to 1 beforehand so that a failure to encode or send is not read as success, which is 0.
  reply.result = 1;
  if (!wire::encodeRequest(request, record) || !wire::sendRecord(fd, record, {})) return reply;
  std::vector<int> fds;
  if (wire::receiveRecord(fd, record, fds) != 1 ||
      !wire::decodeReply(record.data(), record.size(), reply)) {
    // Set again because a decode that failed part way may already have written to the reply.
    reply.result = 1;
  }
  // A reply may carry descriptors, for a created file for instance. The tests look only at the
  // result and numbers, so they are released here.
  wire::closeAll(fds);
  return reply;
}

TEST_F(Broker, RawRequestsAreCheckedAndAMalformedOneClosesOnlyItsConnection) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const int a = connectRaw(socket_);
  const int b = connectRaw(socket_);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::u16string inside = std::u16string(u"") + wide((root_ / "raw").string());
  // CREATE_NEW fails when the file exists. The later success on the same path therefore also
  // proves that the refused attempt before the handshake created nothing.
  const auto createNew = [&](int fd, const std::u16string& file) {
    return exchange(fd, wire::Method::CreateFile, {win32::GENERIC_WRITE, 0, win32::CREATE_NEW, 0},
                    {file})
        .result;
  };
  // Nothing before the handshake.
  EXPECT_EQ(createNew(b, inside), win32::E_ACCESSDENIED);
  // The handshake takes two steps: the client sends a number and gets one back, then answers with
  // a value computed from both and combined with its own pid. Connection a never does this, so it
  // is still unauthenticated when it sends its garbage.
  const wire::Reply step1 = exchange(b, wire::Method::InitStep1, {1234});
  ASSERT_EQ(step1.result, 0);
  ASSERT_EQ(step1.numbers.size(), 1u);
  const std::uint32_t answer =
      wire::handshakeAnswer(1234, step1.numbers[0]) ^ static_cast<std::uint32_t>(getpid());
  ASSERT_EQ(exchange(b, wire::Method::InitStep2, {answer}).result, 0);
  // A ".." that a client would have folded away is refused, not resolved.
  EXPECT_EQ(createNew(b, wide((root_ / ".." / "outside" / "made").string())),
            win32::E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(outside_ / "made"));
  EXPECT_EQ(createNew(b, inside), 0);
  // A record that is not a request ends connection a, and only a.
  const std::vector<std::uint8_t> garbage = {3, 0, 0, 0, 9, 9, 9};
  ASSERT_TRUE(wire::sendRecord(a, garbage, {}));
  std::vector<std::uint8_t> record;
  std::vector<int> fds;
  // Here 0 means that the peer closed the connection, as opposed to 1 for a record received.
  EXPECT_EQ(wire::receiveRecord(a, record, fds), 0);
  EXPECT_EQ(exchange(b, wire::Method::Status, {}).result, 0);
  close(a);
  close(b);
}

TEST_F(Broker, QelBrokerStatusShowsWhoRunsItAndItsPolicy) {
  const std::string qel = std::string(QEL_BINARY_DIR) + "/tools/qel/qel";
  if (!fs::exists(qel)) GTEST_SKIP() << "qel is not built";
  const auto status = [&](const std::string& out) {
    // The variable is set in front of the command, so it applies to that one process and the
    // test's own environment stays as it was. Each call writes to its own file in the test folder.
    const std::string command = "QEL_BROKER_SOCKET=" + socket_.string() + " " + qel +
                                " broker status --json > " + path(out).string();
    const int raw = std::system(command.c_str());
    std::ifstream in(path(out));
    return std::make_pair(WEXITSTATUS(raw), std::string((std::istreambuf_iterator<char>(in)), {}));
  };
  // Runs before a broker exists: the tool has to exit with 1 and still print JSON that says so.
  const auto [absent, nothing] = status("absent");
  EXPECT_EQ(absent, 1);
  EXPECT_NE(nothing.find("\"reachable\": false"), std::string::npos) << nothing;
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const auto [present, text] = status("present");
  EXPECT_EQ(present, 0);
  EXPECT_NE(text.find("\"reachable\": true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"uid\": 0"), std::string::npos) << text;
  // The broker was started by fork and exec, and exec keeps the pid, so the number reported must
  // equal the one fork returned.
  EXPECT_NE(text.find("\"pid\": " + std::to_string(broker.pid())), std::string::npos) << text;
  EXPECT_NE(text.find(root_.string()), std::string::npos) << text;
}

TEST_F(Broker, CheckConfigPrintsThePolicyAndBadFilesAreUsageErrors) {
  const std::string command = std::string(QEL_BROKER_BIN) + " --config " +
                              path("broker.conf").string() + " --check-config > " +
                              path("policy").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(path("policy"));
  const std::string policy((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(policy.find("root: " + root_.string()), std::string::npos);
  EXPECT_NE(policy.find("Quelba"), std::string::npos);
  // The string is built straight from getenv, so the variable has to be set when this test runs.
  const std::string store = std::getenv("QEL_REGISTRY_ROOT");
  // One relative path, then the three ways a root can overlap the settings store: the store
  // itself, a folder above it and a folder inside it. Each has to be turned down with exit status
  // 2.
  for (const std::string& root : {std::string("relative/folder"), store,
                                  fs::path(store).parent_path().string(), store + "/software"}) {
    SCOPED_TRACE(root);
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // command below reads just this pass's root.
    std::ofstream(path("bad.conf")) << "root = " << root << "\n";
    const std::string bad = std::string(QEL_BROKER_BIN) + " --config " + path("bad.conf").string() +
                            " --check-config 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 2);
  }
}

// The settings of a process that leaves its writes to the broker: the broker writes the product
// key for a peer at group level 4 (root) and refuses it to nobody at level 2. Each client's own
// store is another folder, one nobody could write directly, so a value reaches the broker's
// store only through the broker, and a refusal can only be the broker's.
TEST_F(Broker, SettingsWritesAndTheProductKeyRule) {
  // Started before the client environment is set, so the broker inherits the test's own
  // QEL_REGISTRY_ROOT while the clients get ownStore.
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const fs::path ownStore = path("own-store");
  fs::create_directories(ownStore);
  // Nobody owns this folder, so a client that wrote directly would succeed, and the file would
  // show in the emptiness check below.
  ASSERT_EQ(chown(ownStore.c_str(), 65534, 65534), 0);
  {
    const ScopedEnv env({{"QEL_GROUP_LEVEL", "2"},
                         {"QEL_BROKER_SOCKET", socket_.string()},
                         {"QEL_REGISTRY_ROOT", ownStore.string()}});
    Child writer({"reg-set", "ThroughTheBroker", "written"});
    writer.waitReady();
    EXPECT_EQ(writer.wait(), 1);  // 1: the write succeeded
    EXPECT_EQ(writer.line(), "ok");
    Child refused({"as-uid", "65534", "reg-set", "RefusedToNobody", "value"});
    refused.waitReady();
    EXPECT_EQ(refused.wait(), 0);  // 0: the write threw
    EXPECT_NE(refused.line().find("(0x2)"), std::string::npos) << refused.line();
    EXPECT_NE(refused.line().find("RegCreateKeyEx: [Win32] "), std::string::npos) << refused.line();
  }
  EXPECT_TRUE(fs::is_empty(ownStore));
  std::string value;
  // The block above has ended and restored QEL_REGISTRY_ROOT, so this reads the store the broker
  // wrote to, not the clients' own.
  EXPECT_TRUE(qelRegQueryValue("ThroughTheBroker", value, true));
  EXPECT_EQ(value, "written");
  EXPECT_FALSE(qelRegQueryValue("RefusedToNobody", value, true));
  EXPECT_TRUE(broker.ready());
}

// The broker's stderr and exit status when it is started on a configuration of the test's own.
std::pair<int, std::string> brokerStartFails(const fs::path& config, const fs::path& log) {
  const std::string command =
      std::string(QEL_BROKER_BIN) + " --config " + config.string() + " 2> " + log.string();
  const int raw = std::system(command.c_str());
  std::ifstream in(log);
  return {WEXITSTATUS(raw), std::string((std::istreambuf_iterator<char>(in)), {})};
}

std::int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// One uid that opens connection after connection (and never shakes hands) holds at most its
// own share of the slots: another uid is still served at once.
TEST_F(Broker, OneUidsConnectionFloodLeavesOtherUsersServed) {
  writeConfig("max_connections_per_uid = 4\nmax_connections = 32\n");
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  Child flood({"as-uid", "4242", "broker-flood", socket_.string(), "40", "4"});
  ASSERT_TRUE(flood.waitReady());
  EXPECT_EQ(flood.line(), "4");  // of 40, the rest were turned away at once
  const ScopedEnv env = clientEnv();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runChild({"as-uid", "4243", "broker-create", (root_ / "served").string()}), 0);
  const auto served = millisSince(start);
  EXPECT_LT(served, 3000);
  RecordProperty("other_uid_served_ms", std::to_string(served));
  flood.send("");
  EXPECT_EQ(flood.wait(), 0);
  EXPECT_EQ(readBytes(root_ / "served").size(), 4u);
}

// A connection that does not shake hands in time is closed; one that stays idle is closed
// too, but a request that races the idle close is neither lost nor run twice: each open
// makes its file (CREATE_NEW), so a lost one leaves no file and a repeated one answers 80.
TEST_F(Broker, HandshakeDeadlineAndIdleCloseLoseNothing) {
  writeConfig("handshake_timeout = 0.3\nidle_timeout = 0.1\n");
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const int silent = connectRaw(socket_);
  ASSERT_GE(silent, 0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> record;
  std::vector<int> fds;
  EXPECT_EQ(wire::receiveRecord(silent, record, fds), 0);  // closed by the broker
  const auto closedAfter = millisSince(start);
  EXPECT_GE(closedAfter, 250);
  EXPECT_LT(closedAfter, 3000);
  close(silent);
  // After the handshake an idle connection gets the notice that nothing more is read on it.
  const int idle = connectRaw(socket_);
  ASSERT_GE(idle, 0);
  const wire::Reply step1 = exchange(idle, wire::Method::InitStep1, {99});
  ASSERT_EQ(step1.numbers.size(), 1u);
  ASSERT_EQ(
      exchange(idle, wire::Method::InitStep2,
               {wire::handshakeAnswer(99, step1.numbers[0]) ^ static_cast<std::uint32_t>(getpid())})
          .result,
      0);
  wire::Reply notice;
  ASSERT_EQ(wire::receiveRecord(idle, record, fds), 1);
  ASSERT_TRUE(wire::decodeReply(record.data(), record.size(), notice));
  EXPECT_TRUE(wire::isIdleClose(notice));
  EXPECT_EQ(wire::receiveRecord(idle, record, fds), 0);
  close(idle);

  const ScopedEnv env = clientEnv();
  Child client({"broker-session", "new"});
  ASSERT_TRUE(client.waitReady());
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    // Pauses around the idle limit, so requests land before, during and after its close.
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + (i * 37) % 90));
    const std::string name = "idle-" + std::to_string(i);
    client.send("write " + (root_ / name).string());
    ASSERT_TRUE(client.waitReady());
    EXPECT_EQ(client.line(), "0") << name;
    EXPECT_TRUE(fs::exists(root_ / name)) << name;
  }
  client.send("");
  EXPECT_EQ(client.wait(), 0);
  RecordProperty("handshake_close_ms", std::to_string(closedAfter));
}

// A FIFO (its writer held open here) is neither copied nor opened: the broker answers at once
// instead of tying a thread; and SIGTERM stops a broker with connections of every kind open.
TEST_F(Broker, AFifoIsRefusedAtOnceAndSigtermStopsTheBroker) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  const fs::path fifo = root_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const ScopedEnv env = clientEnv();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      runChild({"as-uid", "4242", "broker-copy", fifo.string(), (root_ / "copy").string()}, 10s),
      2);
  EXPECT_LT(millisSince(start), 3000);
  EXPECT_FALSE(fs::exists(root_ / "copy"));
  Child session({"broker-session"});
  ASSERT_TRUE(session.waitReady());
  session.send("write " + fifo.string());
  ASSERT_TRUE(session.waitReady());
  EXPECT_EQ(session.line(), "5");
  // Stopping with a served client, a half-open flood and the FIFO's writer all still there.
  Child flood({"as-uid", "4242", "broker-flood", socket_.string(), "8", "8"});
  ASSERT_TRUE(flood.waitReady());
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(broker.stop(), 0);
  const auto stopped = millisSince(start);
  EXPECT_LT(stopped, 4000);
  RecordProperty("sigterm_stop_ms", std::to_string(stopped));
  close(writer);
  flood.send("");
  session.send("");
}

// A sparse file's copy stays sparse; what the broker makes is root's, mode 0644, whatever the
// source's mode.
TEST_F(Broker, CopiesKeepHolesAndMadeFilesAreRootsAndReadable) {
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  constexpr off_t kSize = 64 << 20;
  const fs::path sparse = root_ / "sparse";
  {
    const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, kSize - 4), 4);
    close(fd);
    fs::permissions(sparse, fs::perms(0666));
  }
  struct stat source;
  ASSERT_EQ(stat(sparse.c_str(), &source), 0);
  if (source.st_blocks * 512 > (1 << 20)) GTEST_SKIP() << "this file system keeps no holes";
  const ScopedEnv env = clientEnv();
  ASSERT_EQ(runChild({"as-uid", "4242", "broker-copy", sparse.string(),
                      (root_ / "sparse-copy").string()}),
            0);
  ASSERT_EQ(runChild({"as-uid", "4242", "broker-create", (root_ / "made").string()}), 0);
  struct stat copy, made;
  ASSERT_EQ(stat((root_ / "sparse-copy").c_str(), &copy), 0);
  ASSERT_EQ(stat((root_ / "made").c_str(), &made), 0);
  EXPECT_EQ(copy.st_size, kSize);
  EXPECT_LT(copy.st_blocks * 512, 1 << 20);
  RecordProperty("copy_allocated_bytes", std::to_string(copy.st_blocks * 512));
  const int fd = open((root_ / "sparse-copy").c_str(), O_RDONLY | O_CLOEXEC);
  char head[4], tail[4];
  EXPECT_EQ(pread(fd, head, 4, 0), 4);
  EXPECT_EQ(pread(fd, tail, 4, kSize - 4), 4);
  close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(tail, 4), "tail");
  for (const struct stat* info : {&copy, &made}) {
    EXPECT_EQ(info->st_mode & 07777, 0644u);
    EXPECT_EQ(info->st_uid, 0u);
  }
  // The opens that cut a file still cut it (after its one name is checked).
  for (const char* how : {"always", "truncate"}) {
    SCOPED_TRACE(how);
    const fs::path file = root_ / (std::string("cut-") + how);
    writeBytes(file, std::vector<std::uint8_t>(100, 'x'));
    EXPECT_EQ(runChild({"as-uid", "4242", "broker-create", file.string(), how}), 0);
    const auto bytes = readBytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "made");
  }
}

// The broker refuses to start on a socket folder that others may write, and says plainly when
// a socket path is too long; so does the library.
TEST_F(Broker, AnOpenSocketFolderOrATooLongPathIsRefusedPlainly) {
  const std::string longPath = run_.string() + "/" + std::string(110, 's') + ".sock";
  for (const auto& [mode, socketPath, says] :
       {std::tuple{0777, socket_.string(), std::string("can be written by others")},
        std::tuple{01777, socket_.string(), std::string("can be written by others")},
        std::tuple{0775, socket_.string(), std::string("can be written by others")},
        std::tuple{0755, longPath, std::string("a Unix socket's name may hold")}}) {
    SCOPED_TRACE(socketPath.size());
    fs::permissions(run_, fs::perms(mode));
    std::ofstream(path("refused.conf"))
        << "socket = " << socketPath << "\nroot = " << root_.string() << "\n";
    const auto [status, text] = brokerStartFails(path("refused.conf"), path("refused.log"));
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find(says), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(socketPath));
  }
  fs::permissions(run_, fs::perms(0755));
  const std::string qel = std::string(QEL_BINARY_DIR) + "/tools/qel/qel";
  if (!fs::exists(qel)) return;
  const std::string command = "QEL_BROKER_SOCKET=" + longPath + " " + qel +
                              " broker status --json > " + path("status").string();
  std::system(command.c_str());
  std::ifstream in(path("status"));
  const std::string status((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(status.find("a Unix socket's name may hold"), std::string::npos) << status;
}

// The product key is written by root and by the members of the configuration's writers'
// group (here a supplementary group of the peer); everybody else only reads it. A write that
// fails because no broker can be had says why in the debug log.
TEST_F(Broker, AWritersGroupMemberWritesTheProductKeyAndOthersAreRefused) {
  writeConfig("writers_group = 4343\n");
  // The shared data folder, as the package makes it (root's, sticky), for the debug log.
  const fs::path shared = fs::path(std::getenv("QEL_COMMON_APPDATA")) / "Taloma Corporation";
  fs::create_directories(shared / "Quelba");
  for (const auto& folder : {shared, shared / "Quelba"}) {
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  }
  BrokerProcess broker(path("broker.conf"), socket_);
  ASSERT_TRUE(broker.ready());
  // The clients' own store is root's: nothing there is written but by the broker.
  const fs::path ownStore = path("own-store");
  fs::create_directories(ownStore);
  fs::permissions(ownStore, fs::perms(0755));
  {
    const ScopedEnv env({{"QEL_GROUP_LEVEL", "2"},
                         {"QEL_BROKER_SOCKET", socket_.string()},
                         {"QEL_REGISTRY_ROOT", ownStore.string()}});
    Child member({"as-uid", "4242:4343", "reg-set", "ByAWriter", "member"});
    member.waitReady();
    EXPECT_EQ(member.wait(), 1);  // 1: the write succeeded
    Child other({"as-uid", "4244:4345", "reg-set", "ByAnotherUser", "value"});
    other.waitReady();
    EXPECT_EQ(other.wait(), 0);  // 0: the write threw
    EXPECT_NE(other.line().find("RegCreateKeyEx: [Win32] "), std::string::npos) << other.line();
  }
  std::string value;
  EXPECT_TRUE(qelRegQueryValue("ByAWriter", value, true));
  EXPECT_EQ(value, "member");
  EXPECT_FALSE(qelRegQueryValue("ByAnotherUser", value, true));

  // No broker behind the socket: the reason reaches the debug log.
  // A log another user made is not written by this one: the file starts afresh.
  fs::remove(shared / "Quelba" / "qellog.txt");
  {
    const ScopedEnv env({{"QEL_GROUP_LEVEL", "2"},
                         {"QEL_BROKER_SOCKET", (run_ / "absent.sock").string()},
                         {"QEL_REGISTRY_ROOT", ownStore.string()}});
    Child unreachable({"as-uid", "4242:4343", "reg-set", "NoBroker", "value"});
    unreachable.waitReady();
    EXPECT_EQ(unreachable.wait(), 0);
  }
  const auto log = readBytes(shared / "Quelba" / "qellog.txt");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("SessionHolder worker"), std::string::npos) << text;
}

}  // namespace
}  // namespace qel::test
