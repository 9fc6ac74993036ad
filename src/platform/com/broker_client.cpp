// CoCreateInstance of the broker's class, and the proxy that speaks to the broker's socket.
#include "src/platform/com/broker_client.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <time.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <qelutils/syscalls.h>

#include "src/platform/base/last_error.h"
#include "src/platform/base/settings.h"
#include "src/platform/com/broker_protocol.h"
#include "src/platform/files/files.h"
#include "src/platform/objects/mapping.h"
#include "src/platform/process/fork_hooks.h"
#include "src/platform/registry/registry.h"

namespace win32::detail {
namespace {

namespace wire = broker;
using wire::Method;

// Connecting and the handshake may take this long; any other exchange this long.
constexpr int kConnectMillis = 5000;
constexpr int kExchangeMillis = 30000;

constexpr GUID kIidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

HRESULT resultFromErrno(int error) { return HRESULT_FROM_WIN32(errnoToWin32(error)); }

std::int64_t nowMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits until `fd` is ready for `events` or the deadline passes; false with errno set.
bool waitFor(int fd, short events, std::int64_t deadline) {
  for (;;) {
    const std::int64_t left = deadline - nowMillis();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd wait{fd, events, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Connects to the broker's socket within the deadline and checks, before anything is sent,
// that the listener runs as the broker's user. A socket descriptor, or -1 with `result` set.
int connectToBroker(std::int64_t deadline, HRESULT& result, ucred* peer) {
  const std::string& path = brokerSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    result = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    result = resultFromErrno(errno);
    return -1;
  }
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
    // A full backlog: wait for the broker to take us, up to the deadline.
    int error = 0;
    socklen_t length = sizeof error;
    if (waitFor(fd, POLLOUT, deadline) &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0) {
      errno = error;
      rc = error == 0 ? 0 : -1;
    }
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (rc == 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) rc = -1;
  if (rc != 0) {
    result = errno == ETIMEDOUT ? CO_E_SERVER_EXEC_FAILURE : resultFromErrno(errno);
    ::close(fd);
    return -1;
  }
  if (credentials.uid != brokerUid()) {
    // Somebody else holds the broker's name: tell them nothing.
    result = E_ACCESSDENIED;
    ::close(fd);
    return -1;
  }
  if (peer != nullptr) *peer = credentials;
  result = S_OK;
  return fd;
}

// One request and its reply on a connected socket, within the deadline. The reply's
// descriptors belong to the caller. A failure result (the connection is then unusable).
HRESULT exchangeOn(int fd, const wire::Request& request, const std::vector<int>& fds,
                   wire::Reply& reply, std::int64_t deadline, bool& notSent) {
  notSent = false;
  std::vector<std::uint8_t> record;
  if (!wire::encodeRequest(request, record)) return E_INVALIDARG;
  // The socket has room nearly always: wait for it only when it has none.
  bool sent = wire::sendRecord(fd, record, fds);
  while (!sent && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!waitFor(fd, POLLOUT, deadline)) return CO_E_SERVER_EXEC_FAILURE;
    sent = wire::sendRecord(fd, record, fds);
  }
  if (!sent) {
    // The broker went away (restarted, say): nothing reached it.
    notSent = errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN;
    return RPC_E_DISCONNECTED;
  }
  std::vector<int> received;
  for (;;) {
    // A proxy's socket blocks (bounded by its time-outs), so the reply costs one call; a
    // non-blocking one waits for it here.
    const int got = wire::receiveRecord(fd, record, received);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLIN, deadline)) return RPC_E_DISCONNECTED;
      continue;
    }
    if (got <= 0) return RPC_E_DISCONNECTED;
    break;
  }
  if (!wire::decodeReply(record.data(), record.size(), reply)) {
    wire::closeAll(received);
    return RPC_E_DISCONNECTED;
  }
  reply.fds = std::move(received);
  if (wire::isIdleClose(reply)) {
    // The broker closed this idle connection and read nothing after its notice: the request
    // never ran, so it may go again on a new connection.
    notSent = true;
    return RPC_E_DISCONNECTED;
  }
  return S_OK;
}

// Makes a connected socket blocking, each send and receive bounded by `millis`.
void blockWithin(int fd, int millis) {
  const timeval limit{millis / 1000, (millis % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A key or file named in a request: its descriptors travel with it (borrowed).
bool addRootKey(HKEY root, wire::Request& request, std::vector<int>& fds) {
  if (root == HKEY_LOCAL_MACHINE) return true;
  RegistryKeyDescriptors key;
  if (keyDescriptorsOf(root, key) != ERROR_SUCCESS) return false;
  request.rootKeyPassed = true;
  fds.push_back(key.folder);
  fds.push_back(key.values);
  return true;
}

class BrokerProxy;

// The live proxies, for the fork hook: a fixed table, so that the hook (which runs in a child
// that may have been forked in the middle of any call) takes no lock and allocates nothing.
constexpr std::size_t kForkSafeProxies = 64;
std::atomic<BrokerProxy*> gProxies[kForkSafeProxies];

void proxiesAfterForkInChild() noexcept;

bool addProxyForkHook() {
  return addForkHooks([]() noexcept {}, []() noexcept {}, &proxiesAfterForkInChild);
}

class BrokerProxy final : public IQelHandleFactory {
 public:
  explicit BrokerProxy(int fd) : fd_(fd), owner_(getpid()) {
    blockWithin(fd_, kConnectMillis);  // until the handshake is done
    static const bool hooked = addProxyForkHook();
    (void)hooked;
    for (auto& slot : gProxies) {
      BrokerProxy* empty = nullptr;
      if (slot.compare_exchange_strong(empty, this)) {
        forkHooked_ = hooked;
        break;
      }
    }
  }
  ~BrokerProxy() {
    for (auto& slot : gProxies) {
      BrokerProxy* self = this;
      if (slot.compare_exchange_strong(self, nullptr)) break;
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // In a forked child: the exchange lock fresh (its holder, if any, is not in the child) and
  // the parent's connection dropped; the next call connects again.
  void afterForkInChild() noexcept {
    new (&lock_) std::mutex();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  BrokerProxy(const BrokerProxy&) = delete;
  BrokerProxy& operator=(const BrokerProxy&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!sameGuid(iid, IID_IQelHandleFactory) && !sameGuid(iid, kIidUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IQelHandleFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT initStep1(std::uint32_t nonce, std::uint32_t* response) override {
    if (response == nullptr) return E_POINTER;
    std::lock_guard hold(lock_);
    wire::Reply reply;
    const HRESULT result = call(request(Method::InitStep1, {nonce}), {}, reply, kConnectMillis);
    if (FAILED(result)) return result;
    if (reply.numbers.size() != 1) return E_UNEXPECTED;
    *response = reply.numbers[0];
    nonce_ = nonce;
    response_ = *response;
    return result;
  }

  HRESULT initStep2(std::uint32_t answer) override {
    std::lock_guard hold(lock_);
    wire::Reply reply;
    const HRESULT result = call(request(Method::InitStep2, {answer}), {}, reply, kConnectMillis);
    if (SUCCEEDED(result)) {
      handshaken_ = true;
      if (fd_ >= 0) blockWithin(fd_, kExchangeMillis);
    }
    return result;
  }

  HRESULT createFile(BSTR fullPath, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags,
                     HANDLE* handle) override {
    if (handle == nullptr) return E_POINTER;
    *handle = INVALID_HANDLE_VALUE;
    wire::Request r = request(Method::CreateFile, {access, shareMode, disposition, flags});
    r.strings = {text(fullPath)};
    wire::Reply reply;
    const HRESULT result = locked(r, {}, reply);
    if (FAILED(result)) return result;
    // Numbers: access, whether a share-mode companion came too.
    const std::size_t want = reply.numbers.size() == 2 && reply.numbers[1] != 0 ? 2 : 1;
    if (reply.numbers.size() != 2 || reply.fds.size() != want) return unexpected(reply);
    HANDLE made =
        adoptFileDescriptor(reply.fds[0], reply.numbers[0], want == 2 ? reply.fds[1] : -1);
    if (made == nullptr) return unexpected(reply);
    *handle = made;
    return result;
  }

  HRESULT regCreateKeyEx(HKEY root, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* key,
                         DWORD* disposition) override {
    wire::Request r = request(Method::RegCreateKeyEx, {options, access});
    r.strings = {text(subKey)};
    return keyCall(r, root, key, disposition);
  }

  HRESULT regOpenKeyEx(HKEY root, const WCHAR* subKey, DWORD options, REGSAM access,
                       HKEY* key) override {
    wire::Request r = request(Method::RegOpenKeyEx, {options, access});
    r.strings = {text(subKey)};
    return keyCall(r, root, key, nullptr);
  }

  HRESULT openFile(BSTR fullPath, BSTR mode, HANDLE* file) override {
    if (file == nullptr) return E_POINTER;
    *file = INVALID_HANDLE_VALUE;
    wire::Request r = request(Method::OpenFile, {});
    r.strings = {text(fullPath), text(mode)};
    wire::Reply reply;
    const HRESULT result = locked(r, {}, reply);
    if (FAILED(result)) return result;
    if (reply.numbers.size() != 1 || reply.fds.size() != 1) return unexpected(reply);
    HANDLE made = adoptFileDescriptor(reply.fds[0], reply.numbers[0], -1);
    if (made == nullptr) return unexpected(reply);
    *file = made;
    return result;
  }

  HRESULT createFileMapping(HANDLE file, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                            BSTR name, HANDLE* mapping, BYTE* existed) override {
    if (mapping == nullptr || existed == nullptr) return E_POINTER;
    *mapping = nullptr;
    *existed = 0;
    wire::Request r =
        request(Method::CreateFileMapping, {protect, maximumSizeHigh, maximumSizeLow});
    r.strings = {text(name)};
    std::vector<int> fds;
    if (file != INVALID_HANDLE_VALUE) {
      const int fd = fileDescriptorOf(file, nullptr);
      if (fd < 0) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
      r.filePassed = true;
      fds.push_back(fd);
    }
    std::lock_guard hold(lock_);
    wire::Reply reply;
    const HRESULT result = call(r, fds, reply, kExchangeMillis);
    if (FAILED(result)) return result;
    // Numbers: existed, writable, size low, size high.
    if (reply.numbers.size() != 4) return unexpected(reply);
    const bool writable = reply.numbers[1] != 0;
    HANDLE made = nullptr;
    if (reply.fds.size() == 1) {
      // A file's mapping, or unnamed memory: the descriptor itself.
      const std::uint64_t size = std::uint64_t{reply.numbers[3]} << 32 | reply.numbers[2];
      made = adoptFileMapping(reply.fds[0], size, writable);
      reply.fds.clear();
    } else if (reply.fds.empty() && file == INVALID_HANDLE_VALUE && name != nullptr) {
      // Named memory lives in the object folder: the broker holds it until our next request,
      // so joining it now (under the exchange lock) finds it.
      made = OpenFileMappingW(writable ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ, FALSE, name);
    } else {
      return unexpected(reply);
    }
    if (made == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    *mapping = made;
    *existed = reply.numbers[0] != 0 ? 1 : 0;
    return result;
  }

  HRESULT createDirectory(BSTR fullPath) override {
    return pathCall(Method::CreateDirectory, fullPath);
  }
  HRESULT setFileAttributes(BSTR fullPath, DWORD attributes) override {
    wire::Request r = request(Method::SetFileAttributes, {attributes});
    r.strings = {text(fullPath)};
    return plain(r);
  }
  HRESULT deleteFile(BSTR fullPath) override { return pathCall(Method::DeleteFile, fullPath); }
  HRESULT removeDirectory(BSTR fullPath) override {
    return pathCall(Method::RemoveDirectory, fullPath);
  }
  HRESULT regDeleteKey(HKEY root, const WCHAR* subKey) override {
    wire::Request r = request(Method::RegDeleteKey, {});
    r.strings = {text(subKey)};
    std::vector<int> fds;
    if (!addRootKey(root, r, fds)) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    wire::Reply reply;
    const HRESULT result = locked(r, fds, reply);
    wire::closeAll(reply.fds);
    return result;
  }
  HRESULT copyFile(BSTR existingPath, BSTR newPath, BOOL failIfExists) override {
    wire::Request r = request(Method::CopyFile, {static_cast<std::uint32_t>(failIfExists)});
    r.strings = {text(existingPath), text(newPath)};
    return plain(r);
  }
  HRESULT moveFile(BSTR existingPath, BSTR newPath) override {
    wire::Request r = request(Method::MoveFile, {});
    r.strings = {text(existingPath), text(newPath)};
    return plain(r);
  }
  HRESULT regCreateKey(HKEY root, const WCHAR* subKey, HKEY* key) override {
    wire::Request r = request(Method::RegCreateKey, {});
    r.strings = {text(subKey)};
    return keyCall(r, root, key, nullptr);
  }
  HRESULT regOpenKey(HKEY root, const WCHAR* subKey, HKEY* key) override {
    wire::Request r = request(Method::RegOpenKey, {});
    r.strings = {text(subKey)};
    return keyCall(r, root, key, nullptr);
  }

 private:
  static wire::Request request(Method method, std::vector<std::uint32_t> numbers) {
    wire::Request r;
    r.method = method;
    r.numbers = std::move(numbers);
    return r;
  }

  static std::optional<std::u16string> text(const WCHAR* value) {
    if (value == nullptr) return std::nullopt;
    return std::u16string(value);
  }

  static HRESULT unexpected(wire::Reply& reply) {
    wire::closeAll(reply.fds);
    return E_UNEXPECTED;
  }

  HRESULT pathCall(Method method, BSTR fullPath) {
    wire::Request r = request(method, {});
    r.strings = {text(fullPath)};
    return plain(r);
  }

  // A call whose reply carries nothing but its result.
  HRESULT plain(const wire::Request& r) {
    wire::Reply reply;
    const HRESULT result = locked(r, {}, reply);
    wire::closeAll(reply.fds);
    return result;
  }

  HRESULT keyCall(wire::Request& r, HKEY root, HKEY* key, DWORD* disposition) {
    if (key == nullptr) return E_POINTER;
    *key = nullptr;
    std::vector<int> fds;
    if (!addRootKey(root, r, fds)) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    wire::Reply reply;
    const HRESULT result = locked(r, fds, reply);
    if (FAILED(result)) {
      wire::closeAll(reply.fds);
      return result;
    }
    // Numbers: access, disposition.
    // Descriptors: folder, values and, for a key that may be written, its writers' lock.
    if (reply.numbers.size() != 2 || reply.fds.size() < 2 || reply.fds.size() > 3) {
      return unexpected(reply);
    }
    const int writers = reply.fds.size() == 3 ? reply.fds[2] : -1;
    const LSTATUS status =
        adoptKeyDescriptors(reply.fds[0], reply.fds[1], writers, reply.numbers[0], key);
    reply.fds.clear();  // the adoption owns them, also when it failed
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    if (disposition != nullptr) *disposition = reply.numbers[1];
    return result;
  }

  HRESULT locked(const wire::Request& r, const std::vector<int>& fds, wire::Reply& reply) {
    std::lock_guard hold(lock_);
    return call(r, fds, reply, kExchangeMillis);
  }

  // One exchange, with the lock held. A broker that restarted is reconnected to (with a new
  // handshake) when the request could not reach the old one; a request that reached a broker
  // which then went away fails, and the next call reconnects.
  HRESULT call(const wire::Request& r, const std::vector<int>& fds, wire::Reply& reply,
               int millis) {
    // A forked child shares its parent's connection: it makes one of its own, so neither
    // ever reads the other's replies.
    if (fd_ >= 0 && !forkHooked_ && owner_ != getpid()) {
      ::close(fd_);
      fd_ = -1;
    }
    for (int attempt = 0;; ++attempt) {
      if (fd_ < 0) {
        const HRESULT connected = reconnect();
        if (FAILED(connected)) return connected;
      }
      bool notSent = false;
      const HRESULT result = exchangeOn(fd_, r, fds, reply, nowMillis() + millis, notSent);
      if (SUCCEEDED(result)) return reply.result;
      ::close(fd_);
      fd_ = -1;
      if (!notSent || attempt > 0) return result;
    }
  }

  HRESULT reconnect() {
    const std::int64_t deadline = nowMillis() + kConnectMillis;
    HRESULT result = S_OK;
    const int fd = connectToBroker(deadline, result, nullptr);
    if (fd < 0) return result;
    blockWithin(fd, kConnectMillis);
    if (handshaken_) {
      // A new connection is a new session: the handshake again, as the first one went.
      GUID guid{};
      CoCreateGuid(&guid);
      std::uint32_t words[4];
      std::memcpy(words, &guid, sizeof words);
      const std::uint32_t nonce = words[0] ^ words[1] ^ words[2] ^ words[3];
      wire::Reply reply;
      bool notSent = false;
      result = exchangeOn(fd, request(Method::InitStep1, {nonce}), {}, reply, deadline, notSent);
      if (SUCCEEDED(result) && (FAILED(reply.result) || reply.numbers.size() != 1)) {
        result = FAILED(reply.result) ? reply.result : E_UNEXPECTED;
      }
      if (SUCCEEDED(result)) {
        const std::uint32_t answer =
            wire::handshakeAnswer(nonce, reply.numbers[0]) ^ static_cast<std::uint32_t>(getpid());
        result = exchangeOn(fd, request(Method::InitStep2, {answer}), {}, reply, deadline, notSent);
        if (SUCCEEDED(result)) result = reply.result;
      }
      if (FAILED(result)) {
        ::close(fd);
        return result;
      }
      blockWithin(fd, kExchangeMillis);
    }
    fd_ = fd;
    owner_ = getpid();
    return S_OK;
  }

  std::mutex lock_;          // one exchange at a time, so no thread gets another's reply
  bool forkHooked_ = false;  // the fork hook drops the connection in a child: no pid check
  int fd_;
  pid_t owner_;  // the process that made the connection
  std::atomic<ULONG> refs_{1};
  bool handshaken_ = false;
  std::uint32_t nonce_ = 0;
  std::uint32_t response_ = 0;
};

void proxiesAfterForkInChild() noexcept {
  for (auto& slot : gProxies) {
    if (BrokerProxy* proxy = slot.load()) proxy->afterForkInChild();
  }
}

}  // namespace

std::string socketPathTooLong() {
  const std::string& path = brokerSocketPath();
  return "the broker's socket path " + path + " is " + std::to_string(path.size()) +
         " bytes long, more than the " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
         " a Unix socket's name may hold";
}

BrokerStatus queryBrokerStatus() {
  BrokerStatus status;
  HRESULT result = S_OK;
  ucred peer{};
  const std::int64_t deadline = nowMillis() + kConnectMillis;
  const int fd = connectToBroker(deadline, result, &peer);
  if (fd < 0) {
    if (result == E_ACCESSDENIED) {
      status.error = "the socket's listener is not the broker's user";
    } else if (result == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) {
      status.error = socketPathTooLong();
    } else {
      status.error = std::strerror(errno != 0 ? errno : ECONNREFUSED);
    }
    return status;
  }
  status.uid = peer.uid;
  status.pid = static_cast<std::uint32_t>(peer.pid);
  wire::Request r;
  r.method = Method::Status;
  wire::Reply reply;
  bool notSent = false;
  result = exchangeOn(fd, r, {}, reply, deadline, notSent);
  wire::closeAll(reply.fds);
  ::close(fd);
  if (FAILED(result) || FAILED(reply.result)) {
    status.error = "the broker did not answer its status";
    return status;
  }
  status.reachable = true;
  status.policy = reply.text;
  return status;
}

}  // namespace win32::detail

namespace win32 {

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return static_cast<HRESULT>(0x80040110);  // CLASS_E_NOAGGREGATION
  if (!detail::sameGuid(classId, CLSID_QelHandleFactory) || (context & CLSCTX_LOCAL_SERVER) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  if (!detail::sameGuid(iid, IID_IQelHandleFactory) &&
      !detail::sameGuid(iid, detail::kIidUnknown)) {
    return E_NOINTERFACE;
  }
  HRESULT result = S_OK;
  const int fd =
      detail::connectToBroker(detail::nowMillis() + detail::kConnectMillis, result, nullptr);
  if (fd < 0) return result;
  auto* proxy = new (std::nothrow) detail::BrokerProxy(fd);
  if (proxy == nullptr) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  *object = static_cast<IQelHandleFactory*>(proxy);
  return S_OK;
}

}  // namespace win32
