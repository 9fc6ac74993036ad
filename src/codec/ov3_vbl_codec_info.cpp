// The four-byte codec-info block of a mode. It travels in the library's byte string, whose
// header arrives with the text utilities; until then the member is declared but not built.
#if __has_include(<qelutils/text.h>)
#include <qelutils/codec.h>
#include <qelutils/text.h>

#include "src/foundation/endian.h"

namespace Ov3 {

QelString Param::getVblCodecInfo() const {
  QelString bytes;
  bytes.resize(4);
  qel::detail::be::store32(bytes.data(), static_cast<std::uint32_t>(mode));
  return bytes;
}

}  // namespace Ov3
#endif
