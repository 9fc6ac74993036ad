// Locates a WMA data object; a found object must lie inside the block.
#include <cstddef>
#include <cstdint>

#include <qelutils/wma.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const void* payload = nullptr;
  std::uint32_t payloadSize = 0;
  const auto bounded = static_cast<std::uint32_t>(size);
  if (parseWmaFile(data, bounded, payload, payloadSize)) {
    const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(payload) - data);
    if (offset + payloadSize > size || payloadSize < 1024) __builtin_trap();
  }
  return 0;
}
