// Reads an OVP header's codec record; what it yields must write back and read the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <qelutils/exception.h>
#include <qelutils/ovp.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QELExceptionImpl::SilentMode silent;
  if (size < sizeof(Ovp::Header)) return 0;
  Ovp::Header header;
  std::memcpy(static_cast<void*>(&header), data, sizeof header);
  header.verify();
  try {
    const Ov3::Param p = header.getOv3Param();
    Ovp::Header again;
    again.setOv3Param(p);
    if (again.getOv3Param().mode != p.mode) __builtin_trap();
  } catch (const QELExceptionImpl&) {
  }
  return 0;
}
