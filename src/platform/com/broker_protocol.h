// The wire form of the handle broker's requests and replies, shared by its client and the
// daemon.
//
// The broker's socket is a Unix SOCK_SEQPACKET socket, so each request and each reply is one
// record. A record is a 32-bit little-endian length of the body, then the body; descriptors
// travel with the record as SCM_RIGHTS. A request body is the method number, then the method's
// fields in order: 32-bit numbers, strings (a 32-bit count of UTF-16 units, 0xFFFFFFFF for
// null, then the units little-endian), a root key (0: HKEY_LOCAL_MACHINE; 1: the key's folder
// and values file travel as two descriptors), a file (0: INVALID_HANDLE_VALUE; 1: one
// descriptor). A reply body is the COM result, a count of numbers (at most kMaxReplyNumbers)
// and the numbers; its descriptors are the method's results. Every length is checked against
// fixed maxima before anything is read or allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qelutils/win32.h>

namespace win32::detail::broker {

// Method numbers: the interface's slots, plus the broker's own status query.
enum class Method : std::uint32_t {
  InitStep1 = 3,
  InitStep2 = 4,
  CreateFile = 5,
  RegCreateKeyEx = 6,
  RegOpenKeyEx = 7,
  OpenFile = 8,
  CreateFileMapping = 9,
  CreateDirectory = 10,
  SetFileAttributes = 11,
  DeleteFile = 12,
  RemoveDirectory = 13,
  RegDeleteKey = 14,
  CopyFile = 15,
  MoveFile = 16,
  RegCreateKey = 17,
  RegOpenKey = 18,
  Status = 64,
};

inline constexpr std::size_t kMaxRecord = 8192;      // bytes of one record, length included
inline constexpr std::size_t kMaxString = 2048;      // UTF-16 units of one string
inline constexpr std::size_t kMaxDescriptors = 4;    // descriptors with one record
inline constexpr std::size_t kMaxReplyNumbers = 8;   // numbers in one reply
inline constexpr std::size_t kMaxStatusText = 4096;  // bytes of the status reply's text

// The record a broker sends before it closes an idle connection: it reads nothing on that
// connection afterwards, so a request the client sent meanwhile was never run, and the client
// sends it again on a new connection. A reply with this result and this one number.
inline constexpr HRESULT kIdleCloseResult = static_cast<HRESULT>(0x800706BA);
inline constexpr std::uint32_t kIdleCloseMark = 0x49444C45;  // "IDLE"

// A decoded request. Strings are in field order; so are numbers.
struct Request {
  Method method = Method::Status;
  std::vector<std::uint32_t> numbers;
  std::vector<std::optional<std::u16string>> strings;
  bool rootKeyPassed = false;  // the root key's two descriptors are fds[0] and fds[1]
  bool filePassed = false;     // the mapping's file descriptor is fds[0]
  std::vector<int> fds;        // owned by whoever holds the request
};

// A reply: the result, numbers, and descriptors (owned by whoever holds the reply). Status
// replies carry a text as well.
struct Reply {
  HRESULT result = 0;
  std::vector<std::uint32_t> numbers;
  std::vector<int> fds;
  std::string text;
};

// The record of a request; `fds` are the descriptors to send with it. False for a request
// that breaks a limit (a string too long).
bool encodeRequest(const Request& request, std::vector<std::uint8_t>& record);

// Decodes a request record that came with `fdCount` descriptors; false (the connection is to
// be closed) for anything malformed: a wrong length, an unknown method, a field cut short,
// trailing bytes, a string too long, or descriptors other than the fields call for.
bool decodeRequest(const std::uint8_t* record, std::size_t size, std::size_t fdCount,
                   Request& request);

// The record of a reply.
void encodeReply(const Reply& reply, std::vector<std::uint8_t>& record);

// Decodes a reply record; false when malformed.
bool decodeReply(const std::uint8_t* record, std::size_t size, Reply& reply);

// Sends one record with descriptors (borrowed); false with errno set.
bool sendRecord(int socket, const std::vector<std::uint8_t>& record, const std::vector<int>& fds);

// Receives one record and its descriptors (close-on-exec, owned by the caller). 1 for a
// record, 0 at the end of the connection, -1 with errno set on failure (EMSGSIZE for a record
// or descriptor set that was cut: its descriptors are closed).
int receiveRecord(int socket, std::vector<std::uint8_t>& record, std::vector<int>& fds);

// True for the broker's notice that it closes an idle connection (see kIdleCloseResult).
bool isIdleClose(const Reply& reply);

// Closes every descriptor of a list and empties it.
void closeAll(std::vector<int>& fds);

// The handshake's answer before the process id is mixed in: the same on both sides.
std::uint32_t handshakeAnswer(std::uint32_t nonce, std::uint32_t response);

}  // namespace win32::detail::broker
