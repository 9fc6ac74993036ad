// What the broker lets a peer touch: paths inside its roots, keys under the product key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "broker_config.h"

namespace qel::broker {

// A path of a request, pinned: its folder opened (O_PATH) without leaving the root it lies in,
// and the last component, which is never "." or "..".
class PinnedPath {
 public:
  PinnedPath() = default;
  ~PinnedPath();
  PinnedPath(PinnedPath&& other) noexcept;
  PinnedPath(const PinnedPath&) = delete;
  PinnedPath& operator=(const PinnedPath&) = delete;
  PinnedPath& operator=(PinnedPath&& other) noexcept;

  // The folder's descriptor and the last component.
  int folder() const { return folder_; }
  const std::string& leaf() const { return leaf_; }
  // A path the platform's calls can take that names the same place through the pinned folder.
  std::string viaFolder() const;
  // The kept root whose descriptor is the folder, when it is one (null otherwise): the same
  // pointer for as long as that root is still the folder its path names.
  const std::shared_ptr<const void>& keptRoot() const { return root_; }

 private:
  friend bool pinPath(const Config&, const std::u16string&, PinnedPath&, std::string&);
  int folder_ = -1;
  bool ownsFolder_ = true;            // false: the folder is a root's kept descriptor
  std::shared_ptr<const void> root_;  // keeps that descriptor open while the path lives
  std::string leaf_;
};

// Pins a full path from a request; false with the reason (for the log) when it is refused:
// not absolute, not valid text, "." or ".." inside, outside every root, the root itself, or
// leaving its root through a link on the way.
bool pinPath(const Config& config, const std::u16string& path, PinnedPath& pinned,
             std::string& reason);

// A key path below HKEY_LOCAL_MACHINE ("A\\B", backslashes, no empty component) made from a
// root path and a sub-key; false for a malformed one.
bool joinKeyPath(const std::string& root, const std::u16string* subKey, std::string& path);

// Where a key path lies against the product key.
enum class KeyPlace { Outside, ProductKey, Below };
KeyPlace placeOf(const Config& config, const std::string& keyPath);

}  // namespace qel::broker
