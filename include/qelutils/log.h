// The debug log that every process loading the library appends to.
#pragma once

#include <cstdarg>

#include <qelutils/export.h>

extern "C" {
// Appends one printf-style line to the shared debug log; never throws.
QEL_API void qellog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends one line from a va_list; never throws.
QEL_API void vqellog(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));
}
