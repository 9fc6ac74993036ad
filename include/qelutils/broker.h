// What the handle broker looks like from this process, for `qel broker status`.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/export.h>

// The broker as this process sees it.
struct QelBrokerStatus {
  bool used;           // whether this process's facade goes through the broker
  std::string socket;  // the socket it would use (QEL_BROKER_SOCKET or the default)
  bool reachable;      // a listener answered there, running as the broker's user
  std::string error;   // why not, when not reachable
  std::uint32_t uid;   // the listener's user and process (when reachable)
  std::uint32_t pid;   // (when reachable)
  std::string policy;  // the policy the broker reports, one item a line
};

// Connects to the broker's socket, checks who listens and asks for its policy; never throws.
// Takes at most a few seconds.
QEL_API QelBrokerStatus qelBrokerStatus();
