// Both card-format look-ups; every mode they give must be one the codec model accepts.
#include <cstddef>
#include <cstdint>

#include <qelutils/codec.h>
#include <qelutils/exception.h>
#include <qelutils/wma.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode silent;
  const auto bounded = static_cast<std::uint32_t>(size);
  const std::int32_t track = PxaFormatUtil::trkinfToMode(data, bounded);
  if (track < -1 || track > 7) __builtin_trap();
  const std::int32_t mode = PxaFormatUtil::codecInfoToMode(data, bounded);
  if (mode == -1) return 0;
  try {
    Ov3::getParam(mode);
  } catch (const QELExceptionImpl&) {
    __builtin_trap();
  }
  return 0;
}
