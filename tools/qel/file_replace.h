// Writing a whole file so that a failure leaves the old one (or none) in place.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <qelutils/win32.h>

namespace qel::tool {

// Writes `bytes` to `path` the way shell redirection would, without ever damaging it: a symbolic
// link is followed and its target replaced (the link stays); the bytes go to a new sibling of
// the target that is then renamed over it, taking the old file's mode and owner. An existing
// target that is not a regular file (FIFO, device, folder) is refused. Throws ToolError
// "path: reason"; the target is then untouched and no temporary file stays.
void replaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

// The same for `head` followed by the next `tailSize` bytes of the open file `tail`, which are
// copied a piece at a time, so that a large tail is never held in memory. Throws ToolError also
// when `tail` ends before `tailSize` bytes ("NAME: ended early", NAME being `tailName`).
void replaceFile(const std::string& path, std::span<const std::uint8_t> head, win32::HANDLE tail,
                 std::uint64_t tailSize, const std::string& tailName);

}  // namespace qel::tool
