// The classic hexadecimal and ASCII dump: "OFFSET| XX XX ... | chars" lines of `width` bytes.
//
// Each line is "%08X| " with the offset, "%02X " per byte, then "| ", the bytes as characters
// (printable in the current C locale: itself, else ".") and "\n"; a short last line is padded
// with three spaces per missing byte. A size or width of 0 gives no line. Any thread may call.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/export.h>

// Sends each line, as soon as it is finished, to the debugger output when the platform probe
// sees a debugger, else to standard error.
QEL_API void qelhexdump(const void* data, std::uint32_t size, std::uint32_t width);
// Empties `out` and collects the same lines in it.
QEL_API void qelhexdump(std::string& out, const void* data, std::uint32_t size,
                        std::uint32_t width);
