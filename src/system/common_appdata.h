// The shared application-data folder that every user's processes write the debug log into.
#pragma once

#include <string>

namespace qel::detail {

// The product folders under the common application-data folder, made where missing: the
// vendor level with default rights, the product level open to every user (0777, and default
// ACL entries where the file system has them, so what anyone creates inside stays shared).
// A symbolic link at any level is followed only when nobody but root and the caller controls
// it, and a level owned by another ordinary user is refused. The folder's path, or false when it
// cannot be had.
bool makeCommonAppdataFolder(std::string& path);

// The path of that folder, whether it exists or not.
std::string commonAppdataFolderPath();

}  // namespace qel::detail
