// The one way the library throws: a code, a message and the throw site's own line.
//
// The line is a default argument, so it is the line of the call. __builtin_LINE() serves where
// std::source_location is missing (Clang 14 with libstdc++ 12) and means the same in both.
#pragma once

#include <cstdint>
#include <string>

#include <qelutils/exception.h>

namespace qel::detail {

// Call sites pass their line through __builtin_LINE() (GCC and Clang): std::source_location
// needs a builtin that Clang 14 lacks with libstdc++ 12, and the fuzz build uses Clang 14.

// A printf format that remembers the line it was written on.
struct SiteFormat {
  // NOLINTNEXTLINE(google-explicit-constructor): a format literal converts at the call.
  SiteFormat(const char* f, std::int32_t site = __builtin_LINE()) : format(f), line(site) {}
  const char* format;
  std::int32_t line;
};

// Throws `code` with a plain text.
[[noreturn]] void qelThrow(std::int32_t code, const std::string& text,
                           std::int32_t line = __builtin_LINE());

// Throws `code` with a printf-style message (at most 1023 characters).
template <class... Args>
[[noreturn]] void qelThrowf(std::int32_t code, SiteFormat format, Args... args) {
  throw QELExceptionFunctor(nullptr, format.line, 0)(code, format.format, args...);
}

// Throws `code` with a printf-style message followed by the functor's suffix for `win32Error`.
template <class... Args>
[[noreturn]] void qelThrowfError(std::int32_t code, std::uint32_t win32Error, SiteFormat format,
                                 Args... args) {
  throw QELExceptionFunctor(nullptr, format.line, win32Error)(code, format.format, args...);
}

// Throws `code` with `what` + ": [Win32] " + the text of the thread's last error.
[[noreturn]] void qelThrowWin32(std::int32_t code, const std::string& what,
                                std::int32_t line = __builtin_LINE());

}  // namespace qel::detail
