#include "src/platform/registry/registry_keys.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/base/last_error.h"
#include "src/platform/base/settings.h"
#include "src/platform/registry/registry.h"

namespace win32::detail {
namespace {

// A key's values file inside its folder; folder names never start with "." (it is escaped),
// so neither it nor the temporary names below can be a key.
constexpr const char* kValuesName = ".values";
// Windows' limit on one key name, in characters; its stored form is kept within a file name.
constexpr std::size_t kMaxKeyName = 255;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kValuesMode = 0644;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void closeFd(int fd) {
  if (fd >= 0) close(fd);
}

// A name for a folder or file that is made and then renamed into place.
std::string temporaryName(const char* kind) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, ".%s-%d-%u-%u", kind, static_cast<int>(getpid()),
                static_cast<unsigned>(gettid()), counter.fetch_add(1));
  return name;
}

// The stored form of a key name: ASCII lower case, with "%", "/", control bytes and a leading
// "." written %XX, so that every name is one file name that compares as the key name does.
bool encodeName(const std::string& name, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  out.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '%' || c == '/' || c < 0x20 || c == 0x7F || (i == 0 && c == '.')) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += static_cast<char>(c);
    }
  }
  return !out.empty() && out.size() <= kMaxKeyName;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decodeName(const std::string& stored) {
  std::string out;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const int high = i + 2 < stored.size() ? hexDigit(stored[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(stored[i + 2]) : -1;
    if (stored[i] == '%' && low >= 0) {
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += stored[i];
    }
  }
  return out;
}

// Splits a sub-key path at "\\": one trailing separator is allowed, an empty name is not.
LSTATUS splitPath(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty()) return ERROR_SUCCESS;
  std::string rest = path;
  if (rest.back() == '\\') rest.pop_back();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rest.find('\\', start);
    std::string part = rest.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    parts.push_back(std::move(part));
    if (end == std::string::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// Makes the store root and the folders above it that are missing, each with exactly
// kFolderMode (the umask is not applied).
void makeRootFolders(const std::string& root) {
  for (std::size_t end = root.find('/', 1);; end = root.find('/', end + 1)) {
    const std::string folder = root.substr(0, end);
    if (mkdir(folder.c_str(), kFolderMode) == 0) {
      const int made = open(folder.c_str(), kFolderFlags);
      if (made >= 0) {
        fchmod(made, kFolderMode);
        close(made);
      }
    }
    if (end == std::string::npos) return;
  }
}

// Opens the store root folder, making it (and the folders above it) when `create` asks.
int openRoot(bool create, LSTATUS& status) {
  const std::string& root = registryRoot();
  int fd = open(root.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    makeRootFolders(root);
    fd = open(root.c_str(), kFolderFlags);
  }
  if (fd < 0) status = registryStatusFromErrno(errno);
  return fd;
}

// Opens the values file in a key folder, for writing when asked; a store root without one
// yet gets one when `create` asks and the caller may write the root.
int openValues(int folder, bool write, bool create, LSTATUS& status) {
  const int flags = (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = openat(folder, kValuesName, flags);
  if (fd < 0 && errno == ENOENT && create) {
    const std::string made = temporaryName("values");
    const int fresh = openat(folder, made.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kValuesMode);
    if (fresh >= 0) {
      const bool ready = fchmod(fresh, kValuesMode) == 0 &&
                         writeNewValuesFile(fresh, std::string()) == ERROR_SUCCESS;
      // A link fails when another creator came first: its file is as good.
      if (ready) linkat(folder, made.c_str(), folder, kValuesName, 0);
      unlinkat(folder, made.c_str(), 0);
      close(fresh);
    }
    fd = openat(folder, kValuesName, flags);
  }
  if (fd < 0) {
    status = registryStatusFromErrno(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    status = ERROR_REGISTRY_CORRUPT;
    return -1;
  }
  return fd;
}

// Makes the key folder `stored` in `parent`, whole or not at all: the folder and its values
// file are made under a temporary name and renamed into place. 0 and the new folder, or
// ERROR_ALREADY_EXISTS when the key is there (made by someone else meanwhile).
LSTATUS makeKeyFolder(int parent, const std::string& stored, const std::string& name, int& made) {
  const std::string temporary = temporaryName("new");
  if (mkdirat(parent, temporary.c_str(), 0700) != 0) return registryStatusFromErrno(errno);
  LSTATUS status = ERROR_SUCCESS;
  const int folder = openat(parent, temporary.c_str(), kFolderFlags);
  int values = -1;
  if (folder < 0 || fchmod(folder, kFolderMode) != 0) {
    status = registryStatusFromErrno(errno);
  } else {
    values = openat(folder, kValuesName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kValuesMode);
    if (values < 0 || fchmod(values, kValuesMode) != 0) {
      status = registryStatusFromErrno(errno);
    } else {
      status = writeNewValuesFile(values, name);
    }
  }
  closeFd(values);
  if (status == ERROR_SUCCESS) {
    int moved = renameat2(parent, temporary.c_str(), parent, stored.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No RENAME_NOREPLACE here: a plain rename still cannot replace a key, whose folder is
      // never empty.
      moved = renameat(parent, temporary.c_str(), parent, stored.c_str());
    }
    if (moved == 0) {
      made = folder;
      return ERROR_SUCCESS;
    }
    status = (errno == EEXIST || errno == ENOTEMPTY) ? ERROR_ALREADY_EXISTS
                                                     : registryStatusFromErrno(errno);
  }
  if (folder >= 0) unlinkat(folder, kValuesName, 0);
  unlinkat(parent, temporary.c_str(), AT_REMOVEDIR);
  closeFd(folder);
  return status;
}

// The name a key folder's values file records for it (its case as first written).
std::string storedKeyName(int parent, const std::string& stored) {
  const int folder = openat(parent, stored.c_str(), kFolderFlags);
  std::string name = decodeName(stored);
  if (folder < 0) return name;
  LSTATUS status = ERROR_SUCCESS;
  const int values = openValues(folder, false, false, status);
  close(folder);
  if (values < 0) return name;
  ValuesCache cache;
  if (refreshValues(values, cache) == ERROR_SUCCESS && !cache.snapshot.keyName.empty()) {
    name = cache.snapshot.keyName;
  }
  close(values);
  return name;
}

std::mutex gRootLock;
std::shared_ptr<RegistryKey> gRoot;

// A fork never waits for the root's lock; a child forked while another thread held it starts
// with it free and the root not yet opened (what the thread was making is left, not used).
void restartRootInChild() {
  if (gRootLock.try_lock()) {
    gRootLock.unlock();
    return;
  }
  new (&gRootLock) std::mutex();
  new (&gRoot) std::shared_ptr<RegistryKey>();
}

[[maybe_unused]] const bool gRootForkHook =
    pthread_atfork(nullptr, nullptr, restartRootInChild) == 0;

}  // namespace

RegistryKey::RegistryKey(int folderFd, int valuesFd, int writersFd, REGSAM granted,
                         std::string keyPath)
    : folder(folderFd),
      values(valuesFd),
      writers(writersFd),
      access(granted),
      path(std::move(keyPath)) {}

RegistryKey::~RegistryKey() {
  closeFd(folder);
  closeFd(values);
  closeFd(writers);
}

bool wantsWrite(REGSAM access) {
  constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                  0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ |
                                  0x40000000 /* GENERIC_WRITE */ | 0x10000000 /* GENERIC_ALL */;
  return (access & kWriteRights) != 0;
}

LSTATUS registryStatusFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case ENAMETOOLONG:
      return ERROR_INVALID_PARAMETER;
    default:
      return static_cast<LSTATUS>(errnoToWin32(error));
  }
}

std::shared_ptr<RegistryKey> resolveKey(HKEY key, LSTATUS& status, bool makeRoot) {
  if (key == HKEY_LOCAL_MACHINE) {
    std::lock_guard guard(gRootLock);
    if (gRoot && gRoot->values >= 0) return gRoot;
    // Kept once it is whole; a root without its values file yet is looked at again next time.
    // Only root's first write makes a missing store: the folders are root's, as the store is.
    const int folder = openRoot(makeRoot && geteuid() == 0, status);
    if (folder < 0) return gRoot;
    LSTATUS ignored = ERROR_SUCCESS;
    int values = openValues(folder, true, true, ignored);
    const int writers = values >= 0 ? openWritersLock(folder, ignored) : -1;
    REGSAM access = KEY_ALL_ACCESS;
    if (values < 0 || writers < 0) {
      closeFd(values);
      values = openValues(folder, false, false, ignored);
      access = KEY_READ;
    }
    gRoot = std::make_shared<RegistryKey>(folder, values, writers, access, std::string());
    return gRoot;
  }
  auto object = lookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key), Kind::RegistryKey);
  if (!object) status = ERROR_INVALID_HANDLE;
  return object;
}

LSTATUS openKey(const std::shared_ptr<RegistryKey>& base, const std::string& subKey, REGSAM access,
                bool create, bool& created, std::shared_ptr<RegistryKey>& result) {
  std::vector<std::string> parts;
  LSTATUS status = splitPath(subKey, parts);
  if (status != ERROR_SUCCESS) return status;
  created = false;
  int folder = dup(base->folder);
  if (folder < 0) return registryStatusFromErrno(errno);
  std::string path = base->path;
  for (const std::string& part : parts) {
    std::string stored;
    if (!encodeName(part, stored)) {
      close(folder);
      return ERROR_INVALID_PARAMETER;
    }
    int next = openat(folder, stored.c_str(), kFolderFlags);
    created = false;
    if (next < 0 && errno == ENOENT && create) {
      status = makeKeyFolder(folder, stored, part, next);
      if (status == ERROR_SUCCESS) {
        created = true;
      } else if (status == ERROR_ALREADY_EXISTS) {
        next = openat(folder, stored.c_str(), kFolderFlags);
      } else {
        close(folder);
        return status;
      }
    }
    if (next < 0) {
      status = registryStatusFromErrno(errno);
      close(folder);
      return status;
    }
    close(folder);
    folder = next;
    path += path.empty() ? "" : "\\";
    path += part;  // replaced by the stored case below when the key existed
  }

  const bool maximum = (access & MAXIMUM_ALLOWED) != 0;
  const bool write = wantsWrite(access) || maximum;
  int values = openValues(folder, write, false, status);
  REGSAM granted = access;
  if (values < 0 && maximum && status == ERROR_ACCESS_DENIED) {
    values = openValues(folder, false, false, status);
    granted = KEY_READ;
  } else if (maximum) {
    granted = KEY_ALL_ACCESS;
  }
  if (values < 0) {
    close(folder);
    return status;
  }
  // A handle that may write serialises its writes with the key's other writers.
  int writers = -1;
  if (write && granted != KEY_READ) {
    writers = openWritersLock(folder, status);
    if (writers < 0) {
      close(folder);
      close(values);
      return status;
    }
  }
  if ((granted & 0x80000000) != 0) granted |= KEY_READ;   // GENERIC_READ
  if ((granted & 0x40000000) != 0) granted |= KEY_WRITE;  // GENERIC_WRITE
  if ((granted & 0x10000000) != 0) granted |= KEY_ALL_ACCESS;

  // The key's name as it was first written, for the path this handle reports.
  ValuesCache cache;
  status = refreshValues(values, cache);
  if (status == ERROR_KEY_DELETED) status = ERROR_FILE_NOT_FOUND;  // deleted meanwhile
  if (status != ERROR_SUCCESS) {
    close(folder);
    close(values);
    closeFd(writers);
    return status;
  }
  if (!parts.empty() && !cache.snapshot.keyName.empty()) {
    path.resize(path.size() - parts.back().size());
    path += cache.snapshot.keyName;
  }
  result = std::make_shared<RegistryKey>(folder, values, writers, granted, std::move(path));
  result->cache = std::move(cache);
  return ERROR_SUCCESS;
}

LSTATUS deleteKey(const std::shared_ptr<RegistryKey>& base, const std::string& subKey) {
  std::vector<std::string> parts;
  LSTATUS status = splitPath(subKey, parts);
  if (status != ERROR_SUCCESS) return status;
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  // The folder that holds the key.
  std::shared_ptr<RegistryKey> parent = base;
  if (parts.size() > 1) {
    std::string above;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) above += (i ? "\\" : "") + parts[i];
    bool created = false;
    status = openKey(base, above, KEY_READ, false, created, parent);
    if (status != ERROR_SUCCESS) return status;
  }
  std::string stored;
  if (!encodeName(parts.back(), stored)) return ERROR_INVALID_PARAMETER;
  const int folder = openat(parent->folder, stored.c_str(), kFolderFlags);
  if (folder < 0) return registryStatusFromErrno(errno);
  std::vector<std::string> below;
  RegistryKey probe(folder, -1, -1, KEY_READ, std::string());  // owns `folder` from here
  status = listSubKeys(probe, below);
  if (status != ERROR_SUCCESS) return status;
  if (!below.empty()) return ERROR_ACCESS_DENIED;
  const int values = openValues(folder, true, false, status);
  if (values < 0) return status;
  const int writers = openWritersLock(folder, status);
  if (writers < 0) {
    close(values);
    return status;
  }
  // Out of sight first (one rename), then marked for the handles still open, then removed.
  const std::string gone = temporaryName("deleted");
  if (renameat(parent->folder, stored.c_str(), parent->folder, gone.c_str()) != 0) {
    status = registryStatusFromErrno(errno);
    close(values);
    close(writers);
    return status;
  }
  status = markValuesDeleted(values, writers);
  close(values);
  close(writers);
  unlinkat(folder, kValuesName, 0);
  unlinkat(folder, kWritersLockName, 0);
  unlinkat(parent->folder, gone.c_str(), AT_REMOVEDIR);
  return status;
}

LSTATUS listSubKeys(const RegistryKey& key, std::vector<std::string>& names) {
  names.clear();
  const int folder = openat(key.folder, ".", kFolderFlags);
  if (folder < 0) return registryStatusFromErrno(errno);
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    const LSTATUS status = registryStatusFromErrno(errno);
    close(folder);
    return status;
  }
  std::vector<std::string> stored;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;  // the values file, temporary and deleted keys
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    stored.emplace_back(entry->d_name);
  }
  std::sort(stored.begin(), stored.end());
  for (const std::string& s : stored) names.push_back(storedKeyName(dirfd(dir), s));
  closedir(dir);
  return ERROR_SUCCESS;
}

// ---- Descriptors for the broker ------------------------------------------------------------

LSTATUS keyDescriptorsOf(HKEY key, RegistryKeyDescriptors& out) {
  LSTATUS status = ERROR_SUCCESS;
  const auto object = resolveKey(key, status, false);
  if (!object) return status;
  out.folder = object->folder;
  out.values = object->values;
  out.writers = object->writers;
  out.access = object->access;
  out.path = object->path;
  return ERROR_SUCCESS;
}

LSTATUS adoptKeyDescriptors(int folder, int values, int writers, REGSAM access, HKEY* result) {
  struct stat folderInfo, valuesInfo, writersInfo;
  LSTATUS status = ERROR_SUCCESS;
  const int mode = values >= 0 ? fcntl(values, F_GETFL) : -1;
  const int writersMode = writers >= 0 ? fcntl(writers, F_GETFL) : -1;
  if (result == nullptr || fstat(folder, &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) ||
      fstat(values, &valuesInfo) != 0 || !S_ISREG(valuesInfo.st_mode) || mode < 0 ||
      (writers >= 0 && (fstat(writers, &writersInfo) != 0 || !S_ISREG(writersInfo.st_mode) ||
                        writersMode < 0 || (writersMode & O_ACCMODE) != O_RDWR))) {
    status = ERROR_INVALID_PARAMETER;
  } else if (wantsWrite(access) && (mode & O_ACCMODE) != O_RDWR) {
    status = ERROR_ACCESS_DENIED;
  }
  if (status != ERROR_SUCCESS) {
    closeFd(folder);
    closeFd(values);
    closeFd(writers);
    return status;
  }
  // Sent without the lock file (a broker of an earlier release): a writer who may open it
  // takes it; any other one locks as writers did before it.
  if (writers < 0 && wantsWrite(access)) {
    LSTATUS ignored = ERROR_SUCCESS;
    writers = openWritersLock(folder, ignored);
  }
  std::string path;
  if (!storeKeyPathOf(folder, path)) path.clear();
  auto object = std::make_shared<RegistryKey>(folder, values, writers, access, std::move(path));
  status = refreshValues(values, object->cache);
  if (status != ERROR_SUCCESS) return status;
  const HANDLE handle = insertHandle(object);
  if (handle == nullptr) return ERROR_NO_SYSTEM_RESOURCES;
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

bool storeKeyPathOf(int folder, std::string& path) {
  LSTATUS status = ERROR_SUCCESS;
  const int root = openRoot(false, status);
  if (root < 0) return false;
  struct stat rootInfo;
  const bool haveRoot = fstat(root, &rootInfo) == 0;
  close(root);
  if (!haveRoot) return false;
  std::vector<std::string> names;
  int current = dup(folder);
  bool found = false;
  // Walks up at most as deep as a key path can go.
  for (int depth = 0; current >= 0 && depth < 512; ++depth) {
    struct stat info;
    if (fstat(current, &info) != 0 || !S_ISDIR(info.st_mode)) break;
    if (info.st_dev == rootInfo.st_dev && info.st_ino == rootInfo.st_ino) {
      found = true;
      break;
    }
    const int up = openat(current, "..", kFolderFlags);
    if (up < 0) break;
    struct stat upInfo;
    if (fstat(up, &upInfo) != 0 || (upInfo.st_dev == info.st_dev && upInfo.st_ino == info.st_ino)) {
      close(up);
      break;  // the file system's root: not inside the store
    }
    // This folder's name in its parent.
    const int scan = dup(up);
    DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
    std::string name;
    if (dir != nullptr) {
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_ino != info.st_ino || entry->d_name[0] == '.') continue;
        struct stat child;
        if (fstatat(up, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 &&
            child.st_dev == info.st_dev && child.st_ino == info.st_ino) {
          name = entry->d_name;
          break;
        }
      }
      closedir(dir);
    } else {
      closeFd(scan);
    }
    close(current);
    current = up;
    if (name.empty()) break;  // removed, or a temporary folder: not a key
    names.push_back(decodeName(name));
  }
  closeFd(current);
  if (!found) return false;
  path.clear();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += *it;
  }
  return true;
}

}  // namespace win32::detail
