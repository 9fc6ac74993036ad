// 64-bit positions and sizes of C streams. Failures return -1 with errno set.
#pragma once

#include <cstdint>
#include <cstdio>

namespace win32::detail {

// Seeks by a 64-bit offset (fseeko); 0 on success.
int streamSeek(std::FILE* stream, std::int64_t offset, int origin);
// The 64-bit position (ftello).
std::int64_t streamTell(std::FILE* stream);
// The size of the file behind the stream's descriptor (fstat); EBADF for a stream without one.
std::int64_t streamFileSize(std::FILE* stream);

}  // namespace win32::detail
