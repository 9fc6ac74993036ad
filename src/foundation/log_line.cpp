/*
 * Appends printf-style text to a string, trying a stack buffer first and expanding directly into
 * the string when the text is longer.
 */
#include "src/foundation/log_line.h"

#include <cstdio>

namespace qel::detail {

void appendFormatted(std::string& line, const char* format, std::va_list args) {
  char small[512];
  // The first pass uses up a copy, because `args` is needed again for long text.
  std::va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return;
  if (static_cast<std::size_t>(needed) < sizeof small) {
    line.append(small, static_cast<std::size_t>(needed));
    return;
  }
  const std::size_t start = line.size();
  // One extra byte holds vsnprintf's terminator; the last resize removes it.
  line.resize(start + static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(line.data() + start, static_cast<std::size_t>(needed) + 1, format, args);
  line.resize(start + static_cast<std::size_t>(needed));
}

void appendPrintf(std::string& line, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  appendFormatted(line, format, args);
  va_end(args);
}

}  // namespace qel::detail
