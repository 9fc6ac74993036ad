// Header bytes as the tool prints and reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::tool {

// Bytes as lower-case hexadecimal pairs separated by spaces ("02 20 18").
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

// Exactly `count` bytes as hexadecimal digits, with any of `separators` allowed between the
// digits; fills `out` and returns true, or returns false and leaves `out` as it was.
bool parseHexBytes(const std::string& text, std::size_t count, std::string_view separators,
                   std::vector<std::uint8_t>& out);

}  // namespace qel::tool
