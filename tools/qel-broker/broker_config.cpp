/*
 * Turns "key = value" lines into a checked Config and prints the policy that results. loadConfig
 * opens the file and passes the stream to parseConfig, which checks each value as it comes and
 * stops at the first bad line with its file name and number. Keys that are absent leave the
 * caller's values alone, so a caller wanting the defaults starts from defaultConfig(). Lines
 * accepted before a failure stay in the Config, so it is complete only when the result is true.
 */
#include "broker_config.h"

#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>

#include "src/platform/base/settings.h"
#include "src/platform/registry/registry.h"

namespace qel::broker {
namespace {

std::string trim(const std::string& text) {
  // "\r" is in the set so that files with CRLF line ends parse; getline has already removed the
  // "\n".
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The shared data folder, as the library finds it.
std::string sharedDataFolder() {
  // secure_getenv returns null in a process running with raised privileges such as set-user-ID, so
  // the variable is then ignored. An empty value counts as unset.
  const char* set = secure_getenv("QEL_COMMON_APPDATA");
  const std::string base = set != nullptr && *set != '\0' ? set : "/var/lib";
  return base + "/Taloma Corporation/Quelba";
}

// A root in one normal form: absolute, no trailing "/", no "." or ".." component.
bool normalRoot(std::string& root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The loop above stops at one character, so "/" and "//" both arrive here as "/" and are
  // refused.
  if (root.empty() || root[0] != '/' || root == "/") return false;
  std::size_t start = 1;
  // Works on the text alone and resolves no links. "/a/../b" gives "a" at 1, then ".." at 3 and
  // fails; "/a//b" fails on its empty component. After the last component start is size + 1, which
  // ends the loop.
  while (start <= root.size()) {
    std::size_t end = root.find('/', start);
    if (end == std::string::npos) end = root.size();
    const std::string part = root.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A whole number from 1 to 65536, digits only.
bool countOf(const std::string& text, std::size_t& count) {
  // Five digits at most keep stoul from overflowing; 99999 gets past this test and is refused by
  // the range below.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  count = std::stoul(text);
  return count >= 1 && count <= 65536;
}

// Seconds with up to three decimals ("10", "0.25") as milliseconds, at least 1 ms and at most
// a day.
bool secondsOf(const std::string& text, int& millis) {
  const auto dot = text.find('.');
  // Without a dot, substr takes the whole text and the fraction is empty.
  const std::string whole = text.substr(0, dot);
  const std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 5 || part.size() > 3 ||
      whole.find_first_not_of("0123456789") != std::string::npos ||
      part.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  long value = std::stol(whole) * 1000;
  // Pads the fraction to three digits: "25" becomes "2500", cut to "250", so "0.25" is 250 ms and
  // "0.5" is 500 ms.
  if (!part.empty()) value += std::stol((part + "00").substr(0, 3));
  // The digit limits keep value at or below 99999999, and the upper bound of 86400000 fits an int,
  // so the cast loses nothing. "0" and "0.000" fail the lower bound.
  if (value < 1 || value > 86400L * 1000) return false;
  millis = static_cast<int>(value);
  return true;
}

}  // namespace

bool overlapsStore(const std::string& path) {
  std::string store = win32::detail::registryRoot();
  while (store.size() > 1 && store.back() == '/') store.pop_back();
  // rfind at position 0 is a starts-with test, made both ways to catch a path inside the store and
  // one that holds it. The added "/" keeps siblings apart: "/a/reg2" does not lie in "/a/reg". The
  // path must come without a trailing "/", as normalRoot leaves it.
  return path == store || path.rfind(store + "/", 0) == 0 || store.rfind(path + "/", 0) == 0;
}

Config defaultConfig() {
  Config config;
  // The registry store is served through the key calls only: as a folder of files any peer
  // could rewrite the product key's values file and pass by the rule that guards it.
  config.roots = {sharedDataFolder()};
  return config;
}

bool loadConfig(const std::string& file, Config& config, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = file + ": cannot be read";
    return false;
  }
  return parseConfig(in, file, config, error);
}

bool parseConfig(std::istream& in, const std::string& file, Config& config, std::string& error) {
  bool rootsGiven = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // A "#" starts a comment anywhere in the line, so no value can contain one.
    const std::string text = trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    // Only the first "=" splits the line; later ones belong to the value.
    const auto equals = text.find('=');
    const std::string where = file + ":" + std::to_string(number) + ": ";
    if (equals == std::string::npos) {
      error = where + "expected \"key = value\"";
      return false;
    }
    const std::string key = trim(text.substr(0, equals));
    std::string value = trim(text.substr(equals + 1));
    if (value.empty()) {
      error = where + "empty value for " + key;
      return false;
    }
    if (key == "socket") {
      if (value[0] != '/') {
        error = where + "the socket must be an absolute path";
        return false;
      }
      config.socket = value;
    } else if (key == "root") {
      // normalRoot also strips trailing slashes from value in place, so it must run before the
      // overlap test and the push_back, which both use the stripped form.
      if (!normalRoot(value)) {
        error = where + "a root must be an absolute folder other than /, without . or ..";
        return false;
      }
      if (overlapsStore(value)) {
        error = where +
                "a root may neither lie in the registry store nor hold it: the store is served "
                "through its keys";
        return false;
      }
      // The first root line replaces the roots already in config, defaults included; later ones
      // add to it.
      if (!rootsGiven) config.roots.clear();
      rootsGiven = true;
      config.roots.push_back(value);
    } else if (key == "product_key") {
      while (!value.empty() && value.back() == '\\') value.pop_back();
      // The trailing backslashes are gone by now, so a value made only of them ends up empty here.
      if (value.empty()) {
        error = where + "the product key must not be the root of the registry";
        return false;
      }
      config.productKey = value;
    } else if (key == "writers_group") {
      if (value.find_first_of(" \t:") != std::string::npos) {
        error = where + "a group is one name or number";
        return false;
      }
      config.writersGroup = value;
    } else if (key == "max_connections" || key == "max_connections_per_uid") {
      std::size_t count = 0;
      if (!countOf(value, count)) {
        error = where + key + " must be a whole number from 1 to 65536";
        return false;
      }
      (key == "max_connections" ? config.maxConnections : config.maxConnectionsPerUid) = count;
    } else if (key == "handshake_timeout" || key == "request_timeout" || key == "idle_timeout") {
      int millis = 0;
      if (!secondsOf(value, millis)) {
        error = where + key + " must be a number of seconds from 0.001 to 86400";
        return false;
      }
      (key == "handshake_timeout" ? config.handshakeMillis
       : key == "request_timeout" ? config.requestMillis
                                  : config.idleMillis) = millis;
    } else {
      error = where + "unknown key " + key;
      return false;
    }
  }
  // Checked after the last line because the two keys may come in either order. A file that sets
  // just one of them is measured against the value config already held for the other.
  if (config.maxConnectionsPerUid > config.maxConnections) {
    error = file + ": max_connections_per_uid is larger than max_connections";
    return false;
  }
  return true;
}

// Prints the values in force, defaults included. Timeouts appear in milliseconds although the file
// gives seconds: 0.25 is shown as 250 ms.
void describePolicy(const Config& config, std::ostream& out) {
  out << "socket: " << config.socket << "\n";
  for (const auto& root : config.roots) {
    out << "root: " << root
        << " (files and folders inside it, resolved without leaving it; no symbolic link in "
           "the last place)\n";
  }
  out << "registry: HKEY_LOCAL_MACHINE\\" << config.productKey
      << " and keys below it; the key itself is written only by its writers (below); other "
         "peers may read it\n";
  out << "writers of the product key: root and the members of group " << config.writersGroup
      << "\n";
  out << "mappings: of files the peer passes; named shared memory in the object folder\n";
  out << "connections: at most " << config.maxConnectionsPerUid << " per uid and "
      << config.maxConnections << " in all; handshake within " << config.handshakeMillis
      << " ms, each exchange within " << config.requestMillis << " ms, closed after "
      << config.idleMillis << " ms idle\n";
}

}  // namespace qel::broker
