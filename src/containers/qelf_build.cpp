// Building the QELF header and its MAC-and-data prefix, and rewriting the version.
#include <qelutils/asn.h>
#include <qelutils/codec.h>
#include <qelutils/qelf.h>

#include "src/containers/qelf_fields.h"
#include "src/foundation/throw.h"

namespace {

constexpr std::uint32_t kHeaderSize = 72;
// The version element follows the two sequence octets and the nine of the file identifier.
constexpr std::uint32_t kVersionOffset = 11;
constexpr std::uint32_t kPrefixSize = 16;

// The cast keeps all 32 bits, so a content size with its top bit set still reaches the writer as
// the same bit pattern.
QelAsn::Integer integer(std::uint32_t value, std::uint32_t width) {
  return QelAsn::Integer{static_cast<std::int32_t>(value), width};
}

}  // namespace

// `out` needs room for 72 octets and `cid` must hold 20. The widths are fixed rather than minimal,
// so the header has one length for every mode and setQelfVersion can find its field.
void createQelOv3Header(std::uint32_t mode, std::int32_t channelMode, std::uint32_t contentSize,
                        bool emphasis, const unsigned char* cid, unsigned char* out) {
  const Ov3::Param p = Ov3::getParam(static_cast<std::int32_t>(mode));
  BerWriter w(out);
  w.writeOctet(0x30).writeOctet(0x80);
  w.writeObjectIdentifier(qel::detail::qelfFileId());
  w.writeInteger(integer(1002, 2));
  w.writeOctetString(c_array<const unsigned char>{cid, 20});
  w.writeObjectIdentifier(QelAsn::ObjectIdentifier(2, qel::detail::kAlgorithmArc, 1));
  w.writeInteger(integer(p.susPerBlock * p.suSize, 2));
  w.writeObjectIdentifier(
      QelAsn::ObjectIdentifier(2, qel::detail::kContentTypeArc, static_cast<int>(p.codecType)));
  w.writeInteger(integer(contentSize, 4));
  // Both branches must write 15 octets: three elements of 5 here, or 3 + 5 + 4 + 3 below. Another
  // width would break kHeaderSize.
  if (p.codecType == QEL_CODEC_LPCM) {
    w.writeInteger(integer(1, 3)).writeInteger(integer(16, 3)).writeInteger(integer(2, 3));
  } else {
    // For OVX, parseQelFile reads this last field as the sampling-frequency code, so it is 1
    // whatever `emphasis` says.
    const bool flag = p.codecType == QEL_CODEC_OVX ? true : emphasis;
    w.writeInteger(QelAsn::Integer{channelMode, 1})
        .writeInteger(integer(p.bitRate, 3))
        .writeInteger(integer(p.suSize, 2))
        .writeInteger(integer(flag ? 1 : 0, 1));
  }
  // Two zero octets close the indefinite-length sequence that 0x80 opened.
  w.writeOctet(0).writeOctet(0);
}

std::uint32_t qelOv3HeaderSize() { return kHeaderSize; }

// Overwrites the version in place, which works because both accepted values fit the two octets
// already there. A refused version leaves the header unchanged.
void setQelfVersion(unsigned char* header, std::uint32_t version) {
  if (version < 1002 || version > 1003) {
    qel::detail::qelThrow(QelError::System, "setting bad QELF version");
  }
  BerWriter(header + kVersionOffset).writeInteger(integer(version, 2));
}

std::uint32_t setQelMacAndDataPrefix(unsigned char* out, const unsigned char* mac,
                                     std::uint32_t dataLength) {
  BerWriter w(out);
  w.writeOctetString(c_array<const unsigned char>{mac, 8});
  // Always the four-octet long form, so the prefix has one size whatever the length.
  w.writeOctet(0x04).writeOctet(0x84);
  // Most significant octet first: 0x12345 is written as 00 01 23 45. The total is 10 octets for
  // the MAC element plus 6 for this tag and length.
  for (int shift = 24; shift >= 0; shift -= 8) {
    w.writeOctet(static_cast<unsigned char>(dataLength >> shift));
  }
  return kPrefixSize;
}
