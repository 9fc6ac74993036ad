// Replacing a whole file without ever leaving it half written.
#pragma once

#include <qelutils/win32.h>

namespace win32::detail {

// Replaces the contents of the file that `target` (a file handle with write access) names with
// `size` bytes: they go to a new sibling in the same folder, made with O_EXCL relative to the
// folder's descriptor, given the target's owner and group, then its mode, synced when `flush`
// is set, and renamed over the target's name. On failure the sibling is removed, the target is
// left as it was (and removed when `created` says this open made it) and FALSE comes with the
// last error. Where a rename would not keep the same file for every reader, the file is
// rewritten in place through the handle instead: a target that is not a regular file, has more
// than one link, whose name now names another file, whose owner or group the sibling cannot
// take (a writer who does not own it), whose folder refuses the caller a new file (a handle the
// broker opened), or whose name the folder does not let the caller replace (sticky).
BOOL replaceFileContents(HANDLE target, const void* data, SIZE_T size, BOOL flush, BOOL created);

}  // namespace win32::detail
