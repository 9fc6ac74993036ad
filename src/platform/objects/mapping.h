// What the handle broker and its client need from a file mapping handle.
#pragma once

#include <cstdint>

#include <qelutils/win32.h>

namespace win32::detail {

// The descriptor (borrowed: valid while the handle is open), size and writability of a mapping
// of a file; false with ERROR_INVALID_HANDLE for anything else (named memory included).
bool fileMappingOf(HANDLE mapping, int& fd, std::uint64_t& size, bool& writable);

// A mapping handle over a received file descriptor (owned by the handle from then on, also on
// failure) of `size` bytes; null with the last error set.
HANDLE adoptFileMapping(int fd, std::uint64_t size, bool writable);

}  // namespace win32::detail
