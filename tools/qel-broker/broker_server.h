// The broker's listening socket and its connections.
#pragma once

#include <string>

#include "broker_config.h"
#include "broker_session.h"

namespace qel::broker {

// Serves one connection until the peer closes it or sends something malformed (that closes
// this connection only). The caller closes `fd` afterwards.
void serveConnection(const Config& config, int fd, const Peer& peer);

// The listening socket: the one systemd passed (LISTEN_FDS) or one bound at the configured
// path. -1 with a message on failure; `bound` tells whether this process made the path.
int openListener(const Config& config, bool& bound, std::string& error);

// Accepts and serves connections, one thread each, until `stopFd` (a signalfd) is readable;
// then closes every connection and returns. Returns the exit status.
int runServer(const Config& config, int listener, int stopFd);

}  // namespace qel::broker
