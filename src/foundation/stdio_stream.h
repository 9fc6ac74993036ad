// 64-bit stream positions for the library's own readers, failing as a borrowed QelStdIo does.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qel::detail {

// The position; code 2 when it cannot be read.
std::int64_t stdioTell64(std::FILE* stream);

// The bytes from the position to the end of the stream (found by seeking there and back);
// code 2 or 21 on failure.
std::int64_t stdioRemaining(std::FILE* stream);

}  // namespace qel::detail
