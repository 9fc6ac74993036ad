// Formatting the lines of the debug log and the trace file: each line is built whole first,
// so one write puts it into the file at once.
#pragma once

#include <cstdarg>
#include <string>

namespace qel::detail {

// Appends `format` expanded with `args` to `line` (the whole expansion, however long).
void appendFormatted(std::string& line, const char* format, std::va_list args);

// Appends a printf-style text to `line`.
void appendPrintf(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qel::detail
