// The data object of a WMA file: only the sizes are read, no object identifier is compared.
#include <cstring>

#include <qelutils/wma.h>

#include "src/base/endian.h"
#include "src/foundation/byte_cursor.h"

namespace {

// The header object's identifier and 64-bit size come before its own payload.
constexpr std::uint32_t kObjectHead = 24;
// Smaller data objects cannot carry audio and are refused.
constexpr std::uint32_t kMinDataObject = 1024;

}  // namespace

bool parseWmaFile(const void* data, std::uint32_t size, const void*& payload,
                  std::uint32_t& payloadSize) {
  using namespace qel::detail;
  if (data == nullptr || size < kObjectHead) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (std::memcmp(bytes, "RIFF", 4) == 0) return false;
  // Low half of the first object's size: where the data object begins.
  const std::uint32_t offset = le::load32(bytes + 16);
  if (!fitsWithin(offset, kObjectHead, size)) return false;
  const std::uint32_t length = le::load32(bytes + offset + 16);
  payloadSize = length;
  if (!fitsWithin(offset, length, size) || length < kMinDataObject) return false;
  payload = bytes + offset;
  return true;
}
