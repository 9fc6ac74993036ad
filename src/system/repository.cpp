// The repository of data folders and the making of folder hierarchies.
#include <atomic>
#include <list>
#include <new>
#include <string>

#include <qelutils/lock.h>
#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/syscalls.h>
#include <qelutils/text.h>
#include <qelutils/win32.h>

#include "src/platform/process/fork_hooks.h"
#include "src/system/fork_safe_lock.h"

namespace {

struct Repository {
  Repository();
  ~Repository();
  std::string defaultFolders;
  std::list<std::string> folders;
  qel::detail::ForkSafeLock lock;
};

Repository& repository() {
  static Repository instance;
  return instance;
}

// The state once built, for the fork hook (which must not wait for a static's construction).
std::atomic<Repository*> gBuilt{nullptr};

// A fork never waits for the lock (a thread that builds the list holds it while it reads the
// settings). A child forked while another thread held it gets it free and an empty list, built
// again on first use (the old one may be half built; it is left, not walked). The default is
// kept: only qelSetRepositoryDefault changes it, with one assignment and nothing to wait for.
Repository::Repository() {
  win32::detail::addForkHooks(nullptr, nullptr, []() noexcept {
    Repository* r = gBuilt.load();
    if (r == nullptr || !r->lock.restartInChild()) return;
    new (&r->folders) std::list<std::string>();
  });
  gBuilt.store(this);
}

Repository::~Repository() { gBuilt.store(nullptr); }

// Splicing adds the pieces behind those already in `out`, which keeps the earlier folders first in
// the search order.
void appendSplit(const std::string& text, std::list<std::string>& out) {
  std::list<std::string> pieces;
  qelSplitString(text, ';', pieces);
  out.splice(out.end(), pieces);
}

// Called with the lock held, when the list is empty.
void buildList(Repository& r) {
  // The default folders win over the registry setting. Reading the setting takes the settings
  // cache's lock while this one is held, so code holding the cache lock must not call into the
  // repository.
  if (!r.defaultFolders.empty()) {
    appendSplit(r.defaultFolders, r.folders);
  } else if (std::string setting; qelRegQueryValue("Repository", setting, false)) {
    appendSplit(setting, r.folders);
  }
  char exe[win32::MAX_PATH + 1] = {};
  const win32::DWORD n = win32::GetModuleFileNameA(nullptr, exe, win32::MAX_PATH);
  // A length that reaches MAX_PATH means the path was cut off, so the program's folder is left
  // out.
  if (n == 0 || n >= win32::MAX_PATH) return;
  const std::string path(exe, n);
  if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) {
    r.folders.push_back(path.substr(0, slash));
  }
}

bool exists(const std::string& path) {
  return win32::GetFileAttributesA(path.c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string qelGetRepository() {
  Repository& r = repository();
  const qel::detail::ForkSafeHold hold(r.lock);
  if (r.folders.empty()) buildList(r);
  return r.folders.empty() ? std::string() : r.folders.front();
}

bool qelResolveRepositoryFile(const char* name, std::string& path) {
  Repository& r = repository();
  const qel::detail::ForkSafeHold hold(r.lock);
  if (r.folders.empty()) buildList(r);
  const std::string file = name != nullptr ? name : "";
  for (const std::string& folder : r.folders) {
    std::string candidate = folder + "/" + file;
    if (exists(candidate)) {
      path = std::move(candidate);
      return true;
    }
  }
  // With no folder at all there is no candidate either.
  path = r.folders.empty() ? std::string() : r.folders.front() + "/" + file;
  return false;
}

void qelSetRepositoryDefault(const char* folders) {
  Repository& r = repository();
  const qel::detail::ForkSafeHold hold(r.lock);
  r.defaultFolders = folders != nullptr ? folders : "";
  r.folders.clear();
}

// Makes the folders above the last separator, not the last piece itself. For "/a/b/f" with "/a"
// missing, creating "/a/b" fails, the recursive call on "/a/b" makes "/a", and the second attempt
// makes "/a/b".
bool qelMkdirHier(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  // No separator: the folder part is the current folder, which exists.
  if (cut == std::string::npos) return true;
  // "/x": the folder part is the root.
  const std::string folder = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
  if (exists(folder)) return true;
  if (qelutil9()->CreateDirectoryA(folder.c_str(), nullptr)) return true;
  if (!qelMkdirHier(folder)) return false;
  return qelutil9()->CreateDirectoryA(folder.c_str(), nullptr) != 0;
}
