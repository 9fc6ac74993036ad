// Appending lines to a text file that every process shares (the debug log, the trace), in a
// folder that every user may write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/platform/files/folder_files.h"

namespace qel::detail {

// Where a shared text file and its backup live.
struct SharedTextFile {
  std::string folder;      // the folder, as the settings name it
  std::string name;        // the file's name in it
  std::string backupName;  // the name a full file moves to, in the same folder
  std::string path;        // folder + "/" + name
};

// What became of a line.
enum class Appended { Written, Dropped, NotOpened };

// One append to a shared text file, opened (by its path, following no link) before the file's
// machine-wide mutex is taken and closed after it is given back, so the mutex is held only
// for what needs it.
class SharedFileAppend {
 public:
  explicit SharedFileAppend(const SharedTextFile& file)
      : file_(file), fd_(win32::detail::openAppendByPath(file.path)) {}

  // False when the file could not be opened (nothing is written then).
  bool opened() const { return fd_.valid(); }

  // Appends `text` (whole lines) with one write. `withMutex`: the caller holds the mutex, so a
  // file larger than `rotateAbove` first moves to the backup. Without it nothing rotates, and
  // a file of twice `rotateAbove` or more takes no more lines (Dropped). A file whose last byte
  // is not a line break (a writer killed in the middle of its line) gets one first, so every
  // line starts a line. `ownLast` is where the caller's own last line ended: while the file is
  // still that one and no longer, nobody wrote after it and its last byte is not read.
  Appended append(std::string_view text, std::uint64_t rotateAbove, bool withMutex,
                  win32::detail::AppendTarget& ownLast);

 private:
  const SharedTextFile& file_;
  win32::detail::FolderFd fd_;
};

}  // namespace qel::detail
