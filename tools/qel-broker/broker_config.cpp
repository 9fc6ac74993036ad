#include "broker_config.h"

#include <cstdlib>
#include <fstream>
#include <ostream>

#include "src/platform/base/settings.h"
#include "src/platform/registry/registry.h"

namespace qel::broker {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The shared data folder, as the library finds it.
std::string sharedDataFolder() {
  const char* set = secure_getenv("QEL_COMMON_APPDATA");
  const std::string base = set != nullptr && *set != '\0' ? set : "/var/lib";
  return base + "/Taloma Corporation/Quelba";
}

// A root in one normal form: absolute, no trailing "/", no "." or ".." component.
bool normalRoot(std::string& root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || root[0] != '/' || root == "/") return false;
  std::size_t start = 1;
  while (start <= root.size()) {
    std::size_t end = root.find('/', start);
    if (end == std::string::npos) end = root.size();
    const std::string part = root.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool overlapsStore(const std::string& path) {
  std::string store = win32::detail::registryRoot();
  while (store.size() > 1 && store.back() == '/') store.pop_back();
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
  bool rootsGiven = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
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
      if (!rootsGiven) config.roots.clear();
      rootsGiven = true;
      config.roots.push_back(value);
    } else if (key == "product_key") {
      while (!value.empty() && value.back() == '\\') value.pop_back();
      if (value.empty()) {
        error = where + "the product key must not be the root of the registry";
        return false;
      }
      config.productKey = value;
    } else {
      error = where + "unknown key " + key;
      return false;
    }
  }
  return true;
}

void describePolicy(const Config& config, std::ostream& out) {
  out << "socket: " << config.socket << "\n";
  for (const auto& root : config.roots) {
    out << "root: " << root
        << " (files and folders inside it, resolved without leaving it; no symbolic link in "
           "the last place)\n";
  }
  out << "registry: HKEY_LOCAL_MACHINE\\" << config.productKey
      << " and keys below it; the key itself is written only for peers at group level 4 "
         "(root); other peers may read it\n";
  out << "mappings: of files the peer passes; named shared memory in the object folder\n";
}

}  // namespace qel::broker
