/*
 * Asks the library for the shared data folder and returns its path as UTF-8, turning a null answer
 * into a ToolError that lists the possible causes.
 */
#include "shared_folder.h"

#include <qelutils/syscalls.h>
#include <qelutils/text.h>

#include "errors.h"

namespace qel::tool {

std::string sharedDataFolder() {
  const win32::WCHAR* folder = qelutil9()->getCommonAppdataQuelba();
  if (folder == nullptr) {
    throw ToolError(
        "no shared data folder: the common application-data folder (QEL_COMMON_APPDATA, "
        "default /var/lib) is missing, or its product folders cannot be made or are not "
        "trusted");
  }
  return QelUtf8::wcstoutf8(folder);
}

}  // namespace qel::tool
