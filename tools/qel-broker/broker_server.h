// The broker's listening socket and its connections.
#pragma once

#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>

#include "broker_config.h"
#include "broker_session.h"

namespace qel::broker {

// Serves one connection until the peer closes it, sends something malformed (that closes this
// connection only), misses the handshake deadline, stays idle past the limit, takes no reply
// within the request limit, or the broker stops (it shuts the socket down). The caller closes
// `fd` afterwards.
void serveConnection(const Config& config, int fd, const Peer& peer);

// The group id a configuration names (a name or a number); none when there is no such group.
std::optional<gid_t> resolveGroup(const std::string& group);

// Whether the peer on `fd` belongs to `group` (its group or a supplementary one when it
// connected).
bool peerInGroup(int fd, const ucred& credentials, std::optional<gid_t> group);

// The listening socket: the one systemd passed (LISTEN_FDS) or one bound at the configured
// path. -1 with a message on failure; `bound` tells whether this process made the path.
int openListener(const Config& config, bool& bound, std::string& error);

// Accepts and serves connections, one thread each, within the per-uid and total caps, until
// `stopFd` (a signalfd) is readable; then ends every connection within a few seconds and
// returns the exit status.
int runServer(const Config& config, int listener, int stopFd);

}  // namespace qel::broker
