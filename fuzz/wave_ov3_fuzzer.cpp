// Parses the start of a wave-ov3 file; a result must lie inside what was read.
#include <cstddef>
#include <cstdint>

#include <qelutils/exception.h>
#include <qelutils/waveov3.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode silent;
  try {
    WaveOv3Info info{};
    Ov3::parseHeader(data, static_cast<std::uint32_t>(size), info);
    if (info.dataOffset > size || info.mode < 0 || info.mode > 7) __builtin_trap();
  } catch (const QELExceptionImpl&) {
  }
  return 0;
}
