// The lines of the library's hexadecimal dump (qelhexdump), built fast for whole files: the
// same "OFFSET| XX ... | chars" lines, with the offset column counting from a 64-bit start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::tool {

// Appends the dump lines of `count` bytes that lie at `offset` in their input, `width` bytes a
// line (1 or more): what qelhexdump gives for the same bytes, the offset column shifted by
// `offset` (eight hexadecimal digits, more past 4 GiB).
void appendHexdumpLines(std::string& out, const unsigned char* bytes, std::size_t count,
                        std::uint32_t width, std::uint64_t offset);

}  // namespace qel::tool
