// Appending one line to a text file that every process shares (the debug log, the trace), in
// a folder that every user may write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Appends `text` (whole lines) to `file` with one write, following no link. `withMutex`: the
// caller holds the file's machine-wide mutex, so a file larger than `rotateAbove` first moves
// to the backup. Without it nothing rotates, and a file of twice `rotateAbove` or more takes
// no more lines (Dropped). A file whose last byte is not a line break (a writer killed in the
// middle of its line) gets one before `text`, so every line starts a line.
Appended appendToSharedFile(const SharedTextFile& file, std::string_view text,
                            std::uint64_t rotateAbove, bool withMutex);

}  // namespace qel::detail
