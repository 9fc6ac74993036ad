// The non-template parts of the BER layer: length sizes and object identifiers.
#include <cstdarg>

#include <qelutils/asn.h>

namespace QelAsn {

std::uint32_t getBerLengthLength(std::uint32_t length) {
  if (length < 0x80) return 1;
  std::uint32_t octets = 1;
  while (octets < 4 && (length >> (8 * octets)) != 0) ++octets;
  return 1 + octets;
}

ObjectIdentifier::ObjectIdentifier(int count, ...) {
  if (count <= 0) return;
  octets.resize(static_cast<std::size_t>(count));
  va_list args;
  va_start(args, count);
  for (auto& octet : octets) octet = static_cast<unsigned char>(va_arg(args, int));
  va_end(args);
}

}  // namespace QelAsn
