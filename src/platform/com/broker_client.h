// The client side of the handle broker: CoCreateInstance of its class connects to its socket.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/win32.h>

namespace win32::detail {

// What `qel broker status` shows: who listens on the socket and the policy it reports.
struct BrokerStatus {
  bool reachable = false;  // connected and the listener is the expected user
  std::string error;       // why not, when not
  std::uint32_t uid = 0;   // the listener's credentials (SO_PEERCRED)
  std::uint32_t pid = 0;
  std::string policy;  // the broker's own description of its policy
};

// Why the configured socket path cannot be used, when it is too long for a socket's name
// (CoCreateInstance then fails with HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)).
std::string socketPathTooLong();

// Asks the broker at the configured socket for its status; never throws.
BrokerStatus queryBrokerStatus();

}  // namespace win32::detail
