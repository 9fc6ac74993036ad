// Saving a BER block as a whole file.
#include <qelutils/asn.h>

#include "src/foundation/facade_files.h"

namespace QelAsn {

void writeToFile(const char* path, const void* data, std::uint32_t size) {
  qel::detail::replaceWholeFile(path, data, size, false, 0);
}

}  // namespace QelAsn
