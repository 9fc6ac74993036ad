// One peer's connection: its credentials, the handshake, and each request under the policy.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/win32.h>

#include "src/platform/com/broker_protocol.h"

#include "broker_config.h"
#include "broker_policy.h"

namespace qel::broker {

// Who is on the other end, from SO_PEERCRED.
struct Peer {
  std::uint32_t uid = 0;
  std::uint32_t pid = 0;
  // Root, or a member of the configuration's writers' group: may write the product key.
  bool writer = false;
  // 4 for root (an administrator); 2 for anyone else.
  int groupLevel() const { return uid == 0 ? 4 : 2; }
};

// Asks every request in progress to stop at its next step (a long copy, say); for good.
void requestStop();
bool stopRequested();

// Serves the requests of one connection, in order. Not for use by several threads at once.
class Session {
 public:
  Session(const Config& config, Peer peer) : config_(config), peer_(peer) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Answers one decoded request; takes the request's descriptors. Refusals are answered with
  // 0x80070005 and logged to standard error with the peer's uid and pid.
  win32::detail::broker::Reply handle(win32::detail::broker::Request& request);

  // Whether the handshake is done.
  bool authorised() const { return authorised_; }

 private:
  win32::detail::broker::Reply refuse(const char* method, const std::string& what);
  win32::detail::broker::Reply serve(win32::detail::broker::Request& request);
  win32::detail::broker::Reply createFile(const PinnedPath& path,
                                          const std::vector<std::uint32_t>& numbers);
  win32::detail::broker::Reply copyFile(const PinnedPath& from, const PinnedPath& to,
                                        bool failIfExists);

  const Config& config_;
  Peer peer_;
  bool step1Done_ = false;
  bool authorised_ = false;
  std::uint32_t nonce_ = 0;
  std::uint32_t response_ = 0;
  // Named shared memory made for the peer, held until its next request so it can join it.
  win32::HANDLE pendingMapping_ = nullptr;
};

}  // namespace qel::broker
