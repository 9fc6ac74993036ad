// The content identifier of an in-memory stream: stored, computed, or our exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <qelutils/exception.h>

#include "src/containers/mp4_box.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  QELExceptionImpl::SilentMode silent;
  try {
    unsigned char cid[20];
    qel::detail::mp4ContentIdOf(stream, "fuzz", cid);
  } catch (const QELExceptionImpl&) {
  }
  std::fclose(stream);
  return 0;
}
