// Replacing a whole file without ever leaving it half written.
#pragma once

#include <qelutils/win32.h>

namespace win32::detail {

// Replaces the contents of the file that `target` (a file handle with write access) names with
// `size` bytes: they go to a new sibling in the same folder, made with O_EXCL relative to the
// folder's descriptor, synced when `flush` is set, given the target's mode and owner, and then
// renamed over the target's name. On failure the sibling is removed, the target is left as it
// was (and removed when `created` says this open made it) and FALSE comes with the last error.
// A target that is not a regular file, whose name now names another file, or whose folder
// refuses the caller a new file (a handle the broker opened) is rewritten in place instead.
BOOL replaceFileContents(HANDLE target, const void* data, SIZE_T size, BOOL flush, BOOL created);

}  // namespace win32::detail
