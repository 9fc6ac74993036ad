// Header bytes as the tool prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::tool {

// Bytes as lower-case hexadecimal pairs separated by spaces ("02 20 18").
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace qel::tool
