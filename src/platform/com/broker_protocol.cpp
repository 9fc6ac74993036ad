#include "src/platform/com/broker_protocol.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "src/base/endian.h"

namespace win32::detail::broker {
namespace {

namespace le = qel::detail::le;

// The fields of each method, in order: n number, s string, k root key, f file.
const char* fieldsOf(Method method) {
  switch (method) {
    case Method::InitStep1:
    case Method::InitStep2:
      return "n";
    case Method::CreateFile:
      return "snnnn";
    case Method::RegCreateKeyEx:
    case Method::RegOpenKeyEx:
      return "ksnn";
    case Method::OpenFile:
      return "ss";
    case Method::CreateFileMapping:
      return "fnnns";
    case Method::CreateDirectory:
    case Method::DeleteFile:
    case Method::RemoveDirectory:
      return "s";
    case Method::SetFileAttributes:
      return "sn";
    case Method::RegDeleteKey:
    case Method::RegCreateKey:
    case Method::RegOpenKey:
      return "ks";
    case Method::CopyFile:
      return "ssn";
    case Method::MoveFile:
      return "ss";
    case Method::Status:
      return "";
  }
  return nullptr;
}

constexpr std::uint32_t kNullString = 0xFFFFFFFF;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  le::store32(out.data() + at, value);
}

// A reader that never passes its end.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool u32(std::uint32_t& value) {
    if (left_ < 4) return false;
    value = le::load32(data_);
    data_ += 4;
    left_ -= 4;
    return true;
  }
  bool string(std::optional<std::u16string>& value) {
    std::uint32_t units = 0;
    if (!u32(units)) return false;
    if (units == kNullString) {
      value.reset();
      return true;
    }
    if (units > kMaxString || left_ < std::size_t{units} * 2) return false;
    std::u16string text(units, u'\0');
    for (std::uint32_t i = 0; i < units; ++i) text[i] = le::load16(data_ + 2 * i);
    data_ += std::size_t{units} * 2;
    left_ -= std::size_t{units} * 2;
    value = std::move(text);
    return true;
  }
  bool bytes(std::string& text, std::size_t count) {
    if (count > left_) return false;
    text.assign(reinterpret_cast<const char*>(data_), count);
    data_ += count;
    left_ -= count;
    return true;
  }
  std::size_t left() const { return left_; }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

// Checks the length prefix and returns a cursor over the body.
bool openRecord(const std::uint8_t* record, std::size_t size, Cursor& body) {
  if (size < 4 || size > kMaxRecord || le::load32(record) != size - 4) return false;
  body = Cursor(record + 4, size - 4);
  return true;
}

void finishRecord(std::vector<std::uint8_t>& record) {
  le::store32(record.data(), static_cast<std::uint32_t>(record.size() - 4));
}

}  // namespace

bool encodeRequest(const Request& request, std::vector<std::uint8_t>& record) {
  const char* fields = fieldsOf(request.method);
  if (fields == nullptr) return false;
  record.assign(4, 0);
  put32(record, static_cast<std::uint32_t>(request.method));
  std::size_t number = 0;
  std::size_t string = 0;
  for (const char* f = fields; *f != '\0'; ++f) {
    switch (*f) {
      case 'n':
        if (number >= request.numbers.size()) return false;
        put32(record, request.numbers[number++]);
        break;
      case 's': {
        if (string >= request.strings.size()) return false;
        const auto& text = request.strings[string++];
        if (!text) {
          put32(record, kNullString);
          break;
        }
        if (text->size() > kMaxString) return false;
        put32(record, static_cast<std::uint32_t>(text->size()));
        for (const char16_t unit : *text) {
          const std::size_t at = record.size();
          record.resize(at + 2);
          le::store16(record.data() + at, unit);
        }
        break;
      }
      case 'k':
        put32(record, request.rootKeyPassed ? 1 : 0);
        break;
      case 'f':
        put32(record, request.filePassed ? 1 : 0);
        break;
    }
  }
  if (record.size() > kMaxRecord) return false;
  finishRecord(record);
  return true;
}

bool decodeRequest(const std::uint8_t* record, std::size_t size, std::size_t fdCount,
                   Request& request) {
  Cursor in(nullptr, 0);
  if (!openRecord(record, size, in)) return false;
  std::uint32_t method = 0;
  if (!in.u32(method)) return false;
  request = Request{};
  request.method = static_cast<Method>(method);
  const char* fields = fieldsOf(request.method);
  if (fields == nullptr) return false;
  std::size_t wantFds = 0;
  for (const char* f = fields; *f != '\0'; ++f) {
    std::uint32_t value = 0;
    switch (*f) {
      case 'n':
        if (!in.u32(value)) return false;
        request.numbers.push_back(value);
        break;
      case 's': {
        std::optional<std::u16string> text;
        if (!in.string(text)) return false;
        request.strings.push_back(std::move(text));
        break;
      }
      case 'k':
        if (!in.u32(value) || value > 1) return false;
        request.rootKeyPassed = value == 1;
        wantFds += value * 2;
        break;
      case 'f':
        if (!in.u32(value) || value > 1) return false;
        request.filePassed = value == 1;
        wantFds += value;
        break;
    }
  }
  return in.left() == 0 && fdCount == wantFds;
}

void encodeReply(const Reply& reply, std::vector<std::uint8_t>& record) {
  record.assign(4, 0);
  put32(record, static_cast<std::uint32_t>(reply.result));
  const std::size_t count = std::min(reply.numbers.size(), kMaxReplyNumbers);
  put32(record, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) put32(record, reply.numbers[i]);
  const std::size_t text = std::min(reply.text.size(), kMaxStatusText);
  put32(record, static_cast<std::uint32_t>(text));
  record.insert(record.end(), reply.text.begin(), reply.text.begin() + text);
  finishRecord(record);
}

bool decodeReply(const std::uint8_t* record, std::size_t size, Reply& reply) {
  Cursor in(nullptr, 0);
  if (!openRecord(record, size, in)) return false;
  std::uint32_t result = 0;
  std::uint32_t count = 0;
  if (!in.u32(result) || !in.u32(count) || count > kMaxReplyNumbers) return false;
  reply.result = static_cast<HRESULT>(result);
  reply.numbers.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    if (!in.u32(value)) return false;
    reply.numbers.push_back(value);
  }
  std::uint32_t text = 0;
  if (!in.u32(text) || text > kMaxStatusText || !in.bytes(reply.text, text)) return false;
  return in.left() == 0;
}

bool sendRecord(int socket, const std::vector<std::uint8_t>& record, const std::vector<int>& fds) {
  if (fds.size() > kMaxDescriptors) {
    errno = EINVAL;
    return false;
  }
  iovec part{const_cast<std::uint8_t*>(record.data()), record.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
  if (!fds.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(record.size())) return true;
    if (sent >= 0) {
      errno = EMSGSIZE;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

int receiveRecord(int socket, std::vector<std::uint8_t>& record, std::vector<int>& fds) {
  fds.clear();
  record.resize(kMaxRecord + 1);  // one byte more, so an overlong record shows as cut
  iovec part{record.data(), record.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
      static_cast<std::size_t>(got) > kMaxRecord) {
    closeAll(fds);
    errno = EMSGSIZE;
    return -1;
  }
  if (got == 0 && fds.empty()) return 0;
  record.resize(static_cast<std::size_t>(got));
  return 1;
}

bool isIdleClose(const Reply& reply) {
  return reply.result == kIdleCloseResult && reply.numbers.size() == 1 &&
         reply.numbers[0] == kIdleCloseMark && reply.fds.empty();
}

void closeAll(std::vector<int>& fds) {
  for (const int fd : fds) ::close(fd);
  fds.clear();
}

std::uint32_t handshakeAnswer(std::uint32_t nonce, std::uint32_t response) {
  std::uint32_t x = nonce ^ 0x6A09E667u;
  x = (x << 13 | x >> 19) + response * 0x9E3779B1u;
  x ^= x >> 16;
  return x * 0x85EBCA6Bu ^ 0xC2B2AE35u;
}

}  // namespace win32::detail::broker
