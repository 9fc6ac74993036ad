// The element tree that `qel ber` shows, built from outside bytes within bounds (depth 32,
// 100000 elements), and its text form.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include "output.h"

namespace qel::tool {

// The elements of `bytes`, nested: offset, tag octets, name, length form and length, value or
// elements. Throws ToolError "NAME: element at offset N: reason" for bytes that are not BER.
Json berTree(std::span<const std::uint8_t> bytes, const std::string& name);

// The tree as indented text lines, one an element.
void printBerTree(std::ostream& out, const Json& tree);

}  // namespace qel::tool
