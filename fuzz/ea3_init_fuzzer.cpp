// Loads an EA3 header from memory behind its leading tag, then reads it as a caller would.
#include <cstddef>
#include <cstdint>

#include <qelutils/ea3.h>
#include <qelutils/exception.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode silent;
  try {
    std::uint32_t end = 0;
    Ea3::Header header(data, static_cast<std::uint32_t>(size), &end);
    if (end > size || end < 96) __builtin_trap();
    header.verify();
    header.canPlay();
    Ov3::Param p;
    header.getOv3Param(p);
  } catch (const QELExceptionImpl&) {
  }
  return 0;
}
