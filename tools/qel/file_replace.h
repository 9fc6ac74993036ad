// Writing a whole file so that a failure leaves the old one (or none) in place.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qel::tool {

// Writes `bytes` to a new sibling temporary file, then renames it over `path`.
// Throws std::runtime_error with the reason; the target is then untouched and no temporary stays.
void replaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace qel::tool
