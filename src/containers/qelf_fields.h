// What the QELF reader and writer share: the identifiers and the codec-parameter words.
#pragma once

#include <cstdint>

#include <qelutils/asn.h>
#include <qelutils/codec.h>

namespace qel::detail {

// The first octet of the algorithm and of the content-type identifiers.
inline constexpr unsigned char kAlgorithmArc = 0x67;
inline constexpr unsigned char kContentTypeArc = 0x68;
// The mode of 16-bit stereo PCM.
inline constexpr std::int32_t kLpcmMode = 16;
// How much of a file the path form of the parser reads.
inline constexpr std::uint32_t kQelfReadLimit = 256;

// The file identifier: the seven octets "fquelBA".
inline QelAsn::ObjectIdentifier qelfFileId() {
  return QelAsn::ObjectIdentifier(7, 'f', 'q', 'u', 'e', 'l', 'B', 'A');
}

// The first six fields of a parameter record as whole 32-bit words.
inline void storeParamWords(const Ov3::Param& p, std::uint32_t* words) {
  words[0] = static_cast<std::uint32_t>(p.mode);
  words[1] = p.channelMode;
  words[2] = p.bitRate;
  words[3] = p.suSize;
  words[4] = p.emphasis ? 1 : 0;
  words[5] = p.channels;
}

}  // namespace qel::detail
