// The MP4 audio facts and content identifier of qel info on any bytes: no read outside the
// input, and an identifier or the library's "cannot find" error, nothing else.
#include <cstddef>
#include <cstdint>
#include <span>

#include <qelutils/exception.h>

#include "info_mp4_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  QELExceptionImpl::SilentMode quiet;
  (void)qel::tool::mp4AudioFacts(bytes);
  try {
    (void)qel::tool::mp4Identifier(bytes, "input");
  } catch (const QELExceptionImpl& e) {
    if (e.code() != QelError::InvalidData) __builtin_trap();
  }
  return 0;
}
