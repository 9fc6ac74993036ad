// The debug log that every process loading the library appends to: qellog.txt in the shared
// data folder ($QEL_COMMON_APPDATA, default /var/lib, then "Taloma Corporation/Quelba"). Each
// line is "YYYY/MM/DD hh:mm:ss [executable] pid:tid message" (identifiers as 8 hex digits),
// written whole with one write; a file past 4194304 bytes first moves to qellog.bak. Every
// QELExceptionImpl writes "QELException: <text>" here. A call writes nothing when the folder or
// file cannot be had (a symbolic link or a file with two names there is never written through);
// the reason is then the thread's last message. Only out-of-memory failures reach the caller.
#pragma once

#include <cstdarg>

#include <qelutils/export.h>

extern "C" {
// Appends one printf-style line to the shared debug log; never throws.
QEL_API void qellog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends one line from a va_list; never throws.
QEL_API void vqellog(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));
}
