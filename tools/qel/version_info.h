// What `qel --version` tells: the tool, the library it runs with and what the probe sees.
#pragma once

#include <iosfwd>

namespace qel::tool {

// The version record, as text (its first line "qel VERSION") or as JSON.
void writeVersion(std::ostream& out, bool json);

}  // namespace qel::tool
