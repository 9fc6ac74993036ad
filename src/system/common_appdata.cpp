#include "src/system/common_appdata.h"

#include <string>

#include <qelutils/lock.h>
#include <qelutils/probe.h>
#include <qelutils/repository.h>
#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "src/foundation/text_convert.h"
#include "src/platform/base/settings.h"
#include "src/platform/files/folder_files.h"

namespace qel::detail {
namespace {

constexpr char kVendorFolder[] = "Taloma Corporation";
constexpr char kProductFolder[] = "Quelba";

// A level that another ordinary user owns could be emptied or swapped under us.
bool ownedByUs(const win32::detail::FolderFd& folder) {
  unsigned uid = 0;
  unsigned mode = 0;
  if (!win32::detail::ownerAndMode(folder.get(), uid, mode)) return false;
  return uid == 0 || uid == win32::detail::effectiveUser();
}

}  // namespace

std::string commonAppdataFolderPath() {
  std::string path = win32::detail::commonAppdataDir();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  path += "/";
  path += kVendorFolder;
  path += "/";
  path += kProductFolder;
  return path;
}

bool makeCommonAppdataFolder(std::string& path) {
  using namespace win32::detail;
  const std::string& base = commonAppdataDir();
  FolderFd common = openFolderNoFollow(base);
  // The common folder itself is made when it is missing, as the shell makes it there: with the
  // folders above it that are missing, each 0755.
  if (!common.valid()) common = makeFolderPath(base, 0755);
  if (!common.valid()) return false;

  FolderFd vendor = makeFolderIn(common.get(), kVendorFolder, 0755);
  if (!vendor.valid() || !ownedByUs(vendor)) return false;

  bool created = false;
  FolderFd product = makeFolderIn(vendor.get(), kProductFolder, 0777, &created);
  if (!product.valid() || !ownedByUs(product)) return false;
  // An existing folder keeps the rights it has; without ACL support the 0777 mode and the
  // 0666 files the log makes still let every user write.
  if (created) setInheritableFullAccess(product.get());

  path = commonAppdataFolderPath();
  return true;
}

}  // namespace qel::detail

namespace {

// The folder for the life of the process once found (260 UTF-16 units with the terminator).
win32::WCHAR gCommonAppdataPath[win32::MAX_PATH] = {};

bool store(const std::u16string& path) {
  if (path.size() >= win32::MAX_PATH) return false;
  path.copy(gCommonAppdataPath, path.size());
  gCommonAppdataPath[path.size()] = u'\0';
  return true;
}

}  // namespace

const win32::WCHAR* QelSysCalls::getCommonAppdataQuelba() {
  QelScopedLock hold(lock);
  if (gCommonAppdataPath[0] != u'\0') return gCommonAppdataPath;
  if (qelutil(4) == 0) {
    // Systems before the common folder kept the log in the repository.
    const std::u16string repository = qel::detail::ansiToWide(qelGetRepository());
    const std::size_t n =
        repository.size() < win32::MAX_PATH - 1 ? repository.size() : win32::MAX_PATH - 1;
    repository.copy(gCommonAppdataPath, n);
    gCommonAppdataPath[n] = u'\0';
    return gCommonAppdataPath;
  }
  // A path that cannot be kept is refused before anything is made for it.
  if (qel::detail::ansiToWide(qel::detail::commonAppdataFolderPath()).size() >= win32::MAX_PATH) {
    gCommonAppdataPath[0] = u'\0';
    return nullptr;
  }
  std::string path;
  if (!qel::detail::makeCommonAppdataFolder(path) || !store(qel::detail::ansiToWide(path))) {
    gCommonAppdataPath[0] = u'\0';
    return nullptr;
  }
  return gCommonAppdataPath;
}
