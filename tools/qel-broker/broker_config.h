// The broker's configuration: where it listens and what its policy grants.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace qel::broker {

struct Config {
  std::string socket = "/run/qel-broker/broker.sock";
  // Folders inside which files and folders may be made, changed and removed for a peer.
  std::vector<std::string> roots;
  // Registry keys (below HKEY_LOCAL_MACHINE) are served under this key only; the key itself
  // (the settings) is written only for peers at group level 4.
  std::string productKey = "SOFTWARE\\Taloma Corporation\\Quelba";
  // Members of this group (a name, or a number) may write the product key as root may.
  std::string writersGroup = "qelutils";
  // Connections served at once, from one uid and in all: one user alone cannot fill the
  // total, so other users are still served while one floods.
  std::size_t maxConnectionsPerUid = 64;
  std::size_t maxConnections = 512;
  // Milliseconds a connection may take for its handshake, for each exchange (a reply the peer
  // does not take), and may stay idle after it; an idle close never drops a request.
  int handshakeMillis = 10000;
  int requestMillis = 10000;
  int idleMillis = 300000;
};

// The defaults: the shared data folder as the one root.
Config defaultConfig();

// True when `path` (a normal absolute folder) is the registry store, lies in it or holds it:
// such a root would let a peer rewrite keys' files and pass by the product key's rule.
bool overlapsStore(const std::string& path);

// Reads a configuration file over the defaults ("key = value" lines, "#" comments; keys
// socket, root (repeatable; the first one replaces the default roots; none may overlap the
// registry store), product_key, writers_group, max_connections, max_connections_per_uid,
// handshake_timeout, request_timeout, idle_timeout (seconds, decimals allowed)). False with a
// message naming the file and line.
bool loadConfig(const std::string& file, Config& config, std::string& error);

// The same from text already read; `name` stands for the file in messages.
bool parseConfig(std::istream& in, const std::string& name, Config& config, std::string& error);

// Writes the policy in words, one item a line.
void describePolicy(const Config& config, std::ostream& out);

}  // namespace qel::broker
