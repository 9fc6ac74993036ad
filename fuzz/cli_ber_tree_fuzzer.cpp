// The element tree printer of `qel ber` on outside bytes: it builds the tree (multi-octet
// tags, nesting, lengths) and prints it, failing only with the tool's own error.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "ber_tree.h"
#include "errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const qel::tool::Json tree = qel::tool::berTree({data, size}, "fuzz");
    std::ostringstream text;
    qel::tool::printBerTree(text, tree);
  } catch (const qel::tool::ToolError&) {
  }
  return 0;
}
