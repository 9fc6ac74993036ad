// Narrow/wide conversion in the thread ANSI code page (UTF-8 here), for the library's own use.
#pragma once

#include <string>

namespace qel::detail {

// UTF-16 to narrow text; what cannot be converted becomes "?".
std::string wideToAnsi(const std::u16string& text);

// Narrow text to UTF-16.
std::u16string ansiToWide(const std::string& text);

}  // namespace qel::detail
