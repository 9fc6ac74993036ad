// The broker's configuration parser on outside text: it accepts or refuses with a message, and
// what it accepts keeps the limits the broker relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

// The parser is the daemon's own; it links nothing but the library.
#include "tools/qel-broker/broker_config.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  qel::broker::Config config = qel::broker::defaultConfig();
  std::string error;
  if (qel::broker::parseConfig(in, "fuzz.conf", config, error)) {
    if (!error.empty() || config.socket.empty() || config.socket[0] != '/') std::abort();
    if (config.maxConnectionsPerUid < 1 || config.maxConnectionsPerUid > config.maxConnections) {
      std::abort();
    }
    if (config.handshakeMillis < 1 || config.requestMillis < 1 || config.idleMillis < 1) {
      std::abort();
    }
    for (const auto& root : config.roots) {
      if (root.empty() || root[0] != '/' || root == "/" || qel::broker::overlapsStore(root)) {
        std::abort();
      }
    }
    if (config.productKey.empty()) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
