// Names the layer compares as Win32 does: ASCII letters without regard to case, other bytes as
// they are (registry keys and values, trace modules, the broker's key paths).
#pragma once

#include <string_view>

namespace win32::detail {

// True when `a` and `b` are equal but for the case of ASCII letters.
inline bool asciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace win32::detail
