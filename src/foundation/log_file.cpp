#include "src/foundation/log_file.h"

namespace qel::detail {

Appended SharedFileAppend::append(std::string_view text, std::uint64_t rotateAbove, bool withMutex,
                                  win32::detail::AppendTarget& ownLast) {
  using namespace win32::detail;
  AppendTarget target;
  if (!fd_.valid() || !describeAppendTarget(fd_.get(), target)) return Appended::NotOpened;
  // Only the holder of the mutex rotates, and only a file past `rotateAbove`; files only grow,
  // so a file opened before the mutex was had and no larger is still the one the path names.
  if (withMutex && target.size > rotateAbove) {
    // One rename replaces the old backup atomically: there is always a log or a backup. The
    // folder is walked without following a link, as the path was. A file that another holder
    // rotated meanwhile (the path names a newer one) is not moved again over its backup.
    fd_ = FolderFd();
    const FolderFd folder = openFolderNoFollow(file_.folder);
    AppendTarget named;
    if (folder.valid() && describeFileIn(folder.get(), file_.name.c_str(), named) &&
        named.sameFileAs(target)) {
      renameIn(folder.get(), file_.name.c_str(), file_.backupName.c_str());
    }
    fd_ = openAppendByPath(file_.path);
    if (!fd_.valid() || !describeAppendTarget(fd_.get(), target)) return Appended::NotOpened;
  }
  if (!withMutex && target.size >= 2 * rotateAbove) return Appended::Dropped;
  const bool ownLineLast = target.sameFileAs(ownLast) && target.size == ownLast.size;
  char last = '\n';
  bool written = false;
  if (target.size > 0 && !ownLineLast && readAt(fd_.get(), &last, 1, target.size - 1) == 1 &&
      last != '\n') {
    std::string repaired;
    repaired.reserve(text.size() + 1);
    repaired += '\n';
    repaired += text;
    written = appendWhole(fd_.get(), repaired.data(), repaired.size());
    target.size += 1;
  } else {
    written = appendWhole(fd_.get(), text.data(), text.size());
  }
  // Where this line ended, if nobody wrote in between (else the next line looks).
  ownLast = target;
  ownLast.size = written ? target.size + text.size() : 0;
  return Appended::Written;
}

}  // namespace qel::detail
