// Memory for the broker's interface, from the COM task allocator.
#include <qelutils/repository.h>
#include <qelutils/win32.h>

#include "src/foundation/throw.h"

namespace QelComUtil {

void* ComAllocator::allocate(std::uint32_t size) {
  void* block = win32::CoTaskMemAlloc(size);
  if (block == nullptr) qel::detail::qelThrowf(4, "CoTaskMemAlloc(%d)", static_cast<int>(size));
  return block;
}

void ComAllocator::free(void* block) { win32::CoTaskMemFree(block); }

}  // namespace QelComUtil
