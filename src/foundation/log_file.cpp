#include "src/foundation/log_file.h"

#include "src/platform/files/folder_files.h"

namespace qel::detail {

Appended appendToSharedFile(const SharedTextFile& file, std::string_view text,
                            std::uint64_t rotateAbove, bool withMutex) {
  using namespace win32::detail;
  std::uint64_t size = 0;
  FolderFd fd = openAppendByPath(file.path, size);
  if (!fd.valid()) return Appended::NotOpened;
  if (withMutex && size > rotateAbove) {
    // One rename replaces the old backup atomically: there is always a log or a backup. The
    // folder is walked without following a link, as the path was.
    fd = FolderFd();
    const FolderFd folder = openFolderNoFollow(file.folder);
    if (folder.valid()) renameIn(folder.get(), file.name.c_str(), file.backupName.c_str());
    fd = openAppendByPath(file.path, size);
    if (!fd.valid()) return Appended::NotOpened;
  }
  if (!withMutex && size >= 2 * rotateAbove) return Appended::Dropped;
  char last = '\n';
  if (size > 0 && readAt(fd.get(), &last, 1, size - 1) == 1 && last != '\n') {
    std::string repaired;
    repaired.reserve(text.size() + 1);
    repaired += '\n';
    repaired += text;
    appendWhole(fd.get(), repaired.data(), repaired.size());
  } else {
    appendWhole(fd.get(), text.data(), text.size());
  }
  return Appended::Written;
}

}  // namespace qel::detail
