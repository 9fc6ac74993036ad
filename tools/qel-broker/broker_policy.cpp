/*
 * Decides whether a place named in a request may be touched, and for files holds that decision by
 * handing back an open folder descriptor plus a final name. A file path is converted, split and
 * matched against the configured roots, then its parent folder is opened starting from the root's
 * cached descriptor, so later renames of folders on the way cannot redirect it. The root cache is
 * shared by all threads under a mutex, and shared ownership keeps a replaced root open while a
 * pinned path still uses it. Registry keys take a purely textual route: they are joined and
 * checked first, then classified against the product key.
 */
#include "broker_policy.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "src/foundation/text_convert.h"
#include "src/platform/base/ascii_case.h"

namespace qel::broker {
namespace {

// Empty pieces are dropped, so "//a/b/" gives a and b, and "/" gives an empty list.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Opens `relative` below `root` as a folder without leaving it: openat2 where the kernel has
// it, else one component at a time, following no link at all.
int openBeneath(int root, const std::string& relative) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string target = relative.empty() ? "." : relative;
  const long fd = syscall(SYS_openat2, root, target.c_str(), &how, sizeof how);
  // Only ENOSYS leads to the walk below; any other failure, such as EXDEV for a link leading out
  // of the root, is final.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // Works on a duplicate because the loop closes each folder it steps out of, and the caller's
  // root must stay open.
  int current = fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (const std::string& part : components(relative)) {
    if (current < 0) break;
    // O_NOFOLLOW guards only the last component of a name, which is why each component is opened
    // by itself.
    const int next = openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    current = next;
  }
  return current;
}

// A root's folder, opened once and kept; closed when no request uses it any more.
struct RootFolder {
  std::string path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  ~RootFolder() {
    if (fd >= 0) ::close(fd);
  }
};

// The kept descriptor of a root, checked against its path on every use (one stat): a root
// moved or made again is opened again. Null with errno set when it cannot be opened.
std::shared_ptr<const RootFolder> rootFolder(const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const RootFolder>> kept;
  struct stat now;
  if (stat(path.c_str(), &now) != 0) return nullptr;
  {
    std::lock_guard hold(lock);
    const auto found = kept.find(path);
    if (found != kept.end() && found->second->device == now.st_dev &&
        found->second->inode == now.st_ino) {
      return found->second;
    }
  }
  // Opened outside the lock, so two threads may both get here; the later one replaces the map
  // entry and the earlier one's folder stays valid for its holder.
  auto made = std::make_shared<RootFolder>();
  made->path = path;
  made->fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat opened;
  if (made->fd < 0 || fstat(made->fd, &opened) != 0) return nullptr;
  // The identity comes from the opened descriptor, not from the earlier stat, since the path may
  // have changed between the two.
  made->device = opened.st_dev;
  made->inode = opened.st_ino;
  std::lock_guard hold(lock);
  kept[path] = made;  // a request still using the one replaced keeps it open till it ends
  return made;
}

}  // namespace

PinnedPath::~PinnedPath() {
  if (folder_ >= 0 && ownsFolder_) ::close(folder_);
}

PinnedPath::PinnedPath(PinnedPath&& other) noexcept
    : folder_(other.folder_),
      ownsFolder_(other.ownsFolder_),
      root_(std::move(other.root_)),
      leaf_(std::move(other.leaf_)) {
  // The moved-from object must not close the descriptor that now belongs to this one.
  other.folder_ = -1;
}

PinnedPath& PinnedPath::operator=(PinnedPath&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0 && ownsFolder_) ::close(folder_);
    folder_ = other.folder_;
    ownsFolder_ = other.ownsFolder_;
    root_ = std::move(other.root_);
    leaf_ = std::move(other.leaf_);
    other.folder_ = -1;
  }
  return *this;
}

// The result works only in this process and while this object keeps the folder open: descriptor 7
// and leaf a.txt give /proc/self/fd/7/a.txt.
std::string PinnedPath::viaFolder() const {
  return "/proc/self/fd/" + std::to_string(folder_) + "/" + leaf_;
}

bool pinPath(const Config& config, const std::u16string& path, PinnedPath& pinned,
             std::string& reason) {
  if (path.find(u'\0') != std::u16string::npos) {
    reason = "a path with a NUL character";
    return false;
  }
  const std::string text = qel::detail::wideToAnsi(path);
  // A real question mark survives the trip back to wide text; a character lost in the conversion
  // does not, and the path is refused.
  if (text.find('?') != std::string::npos && qel::detail::ansiToWide(text) != path) {
    reason = "a path that is not valid text";
    return false;
  }
  if (text.empty() || text[0] != '/') {
    reason = "a path that is not absolute";
    return false;
  }
  const std::vector<std::string> parts = components(text);
  for (const auto& part : parts) {
    if (part == "." || part == "..") {
      reason = "a path with . or ..";
      return false;
    }
  }
  // The first root that contains the path decides: if opening fails there, no later root is tried.
  for (const std::string& root : config.roots) {
    const std::vector<std::string> rootParts = components(root);
    if (parts.size() <= rootParts.size()) continue;
    bool inside = true;
    // Whole components are compared, so root /srv/data does not match /srv/database/x.
    for (std::size_t i = 0; i < rootParts.size() && inside; ++i) inside = parts[i] == rootParts[i];
    if (!inside) continue;
    std::string relative;
    // With root /srv/data, the path /srv/data/a/b/c.txt gives relative a/b and leaf c.txt. The
    // leaf is not looked up here, so it may be missing or a link.
    for (std::size_t i = rootParts.size(); i + 1 < parts.size(); ++i) {
      relative += (relative.empty() ? "" : "/") + parts[i];
    }
    const auto rootFd = rootFolder(root);
    if (!rootFd) {
      reason = "the root " + root + " cannot be opened: " + std::strerror(errno);
      return false;
    }
    PinnedPath made;
    made.leaf_ = parts.back();
    if (relative.empty()) {
      // Right inside the root: its kept descriptor is the folder.
      made.folder_ = rootFd->fd;
      made.ownsFolder_ = false;
      made.root_ = rootFd;
      pinned = std::move(made);
      return true;
    }
    const int folder = openBeneath(rootFd->fd, relative);
    // Saved at once, before building the message can change errno.
    const int error = errno;
    if (folder < 0) {
      reason = error == EXDEV || error == ELOOP
                   ? "a path that leaves its root through a link"
                   : "a folder of the path cannot be opened: " + std::string(std::strerror(error));
      return false;
    }
    made.folder_ = folder;
    pinned = std::move(made);
    return true;
  }
  reason = "a path outside every root";
  return false;
}

bool joinKeyPath(const std::string& root, const std::u16string* subKey, std::string& path) {
  path = root;
  if (subKey != nullptr && !subKey->empty()) {
    const std::string sub = qel::detail::wideToAnsi(*subKey);
    if (!path.empty()) path += '\\';
    path += sub;
  }
  while (!path.empty() && path.back() == '\\') path.pop_back();
  std::size_t start = 0;
  while (start <= path.size() && !path.empty()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

KeyPlace placeOf(const Config& config, const std::string& keyPath) {
  const std::string& product = config.productKey;
  if (win32::detail::asciiEqualNoCase(keyPath, product)) return KeyPlace::ProductKey;
  // The separator check keeps siblings out: for product key A\B, a\b\C is Below but A\BC is
  // Outside. A trailing backslash would make the key itself count as Below, so pass a path already
  // trimmed by joinKeyPath.
  if (keyPath.size() > product.size() && keyPath[product.size()] == '\\' &&
      win32::detail::asciiEqualNoCase(keyPath.substr(0, product.size()), product)) {
    return KeyPlace::Below;
  }
  return KeyPlace::Outside;
}

}  // namespace qel::broker
