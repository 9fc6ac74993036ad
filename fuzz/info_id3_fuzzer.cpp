// The ID3 text decoder of qel info on any bytes: a tag of its own, or the last 128 bytes as an
// ID3v1 tag. Whatever it reads stays inside the input and its result is valid JSON text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "info_id3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const qel::tool::Json v2 = qel::tool::id3v2Fields(bytes);
  if (qel::tool::id3v2Size(bytes) == 0 && !v2.empty()) __builtin_trap();
  if (size >= 128) (void)qel::tool::id3v1Fields(bytes.last(128));
  (void)v2.dump(-1, ' ', false, qel::tool::Json::error_handler_t::replace);
  return 0;
}
