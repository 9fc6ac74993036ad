// The four-byte codec-info block of a mode, carried in the library's byte string.
#include <qelutils/codec.h>
#include <qelutils/text.h>

#include "src/base/endian.h"

namespace Ov3 {

QelString Param::getVblCodecInfo() const {
  QelString bytes;
  bytes.resize(4);
  qel::detail::be::store32(bytes.data(), static_cast<std::uint32_t>(mode));
  return bytes;
}

}  // namespace Ov3
