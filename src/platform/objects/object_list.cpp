/*
 * Passes the public object-folder calls on to win32::detail. The listing moves each internal entry
 * into the public type and sorts by name, because the order in which a folder is read means
 * nothing to callers.
 */
#include <algorithm>

#include <qelutils/objects.h>

#include "src/platform/base/settings.h"
#include "src/platform/objects/named_object.h"

std::string qelObjectFolder() { return win32::detail::objectDir(); }

bool qelObjectFolderShared() { return win32::detail::objectDirShared(); }

std::vector<QelObjectInfo> qelListObjects() {
  std::vector<QelObjectInfo> result;
  for (auto& o : win32::detail::listSharedObjects()) {
    result.push_back(QelObjectInfo{std::move(o.name), std::move(o.kind), o.holders});
  }
  std::sort(result.begin(), result.end(),
            [](const QelObjectInfo& a, const QelObjectInfo& b) { return a.name < b.name; });
  return result;
}

std::size_t qelCleanObjects() { return win32::detail::cleanSharedObjects(); }
