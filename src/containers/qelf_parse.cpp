// Parsing the QELF header, element by element, through the bounds-checked BER reader.
#include <cstring>

#include <qelutils/asn.h>
#include <qelutils/codec.h>
#include <qelutils/mpeg.h>
#include <qelutils/qelf.h>
#include <qelutils/text.h>
#include <qelutils/win32.h>

#include "src/containers/qelf_fields.h"
#include "src/foundation/text_convert.h"
#include "src/foundation/throw.h"

namespace {

using qel::detail::qelThrow;
using QelAsn::ObjectIdentifier;

// The default argument is evaluated where bad() is called, so the error carries the line of the
// failed check and not of this helper.
[[noreturn]] void bad(const char* text, std::int32_t line = __builtin_LINE()) {
  qelThrow(QelError::BadFileHeader, text, line);
}

// Relies on info.contType being set already, since that picks both the elements to read and the
// meaning of the codecInfo words.
void readCodecParameters(QelAsn::OctetReader& ber, QelHeaderInfo& info) {
  switch (info.contType) {
    case QEL_CODEC_OV3: {
      std::int32_t channelMode, bitRate, suSize;
      ber.readInteger(channelMode).readInteger(bitRate).readInteger(suSize);
      // The SU size alone selects the mode; the bit rate from the file is then only checked
      // against that mode's own.
      const std::int32_t mode =
          Ov3::suSizeToMode(static_cast<std::uint32_t>(suSize), QEL_CODEC_OV3);
      if (mode < 0) bad("QELF: invalid su size");
      const Ov3::Param p = Ov3::getParam(mode);
      qel::detail::storeParamWords(p, info.codecInfo);
      if (p.bitRate != static_cast<std::uint32_t>(bitRate)) bad("QELF: invalid bitrate");
      // The channel mode in the file takes the place of the one the mode table gives.
      info.codecInfo[1] = static_cast<std::uint32_t>(channelMode);
      unsigned char next;
      // The emphasis flag is optional. Peeking leaves the octet unread, so when it is not an
      // INTEGER tag (0x02) it is still there for readEndOfContents, and emphasis becomes 0 even if
      // the mode table had it set.
      ber.peekOctet(next);
      std::uint32_t emphasis = 0;
      if (next == 0x02) {
        std::int32_t flag;
        ber.readInteger(flag);
        emphasis = flag != 0 ? 1 : 0;
      }
      info.codecInfo[4] = (info.codecInfo[4] & ~0xFFu) | emphasis;
      break;
    }
    case QEL_CODEC_MP3: {
      QelString header;
      ber.readOctetString(header);
      if (header.size() != 4) bad("QELF: bad mp3 header size");
      // With exactly four bytes the frame search decodes this one header and looks for no
      // following frame. A header that does not decode throws InvalidData, not BadFileHeader.
      const Mp3Body body(header.data(), 4);
      info.codecInfo[0] = static_cast<std::uint32_t>(body.header.version);
      info.codecInfo[1] = static_cast<std::uint32_t>(body.header.layer);
      info.codecInfo[2] = static_cast<std::uint32_t>(body.info.channels);
      info.codecInfo[3] = static_cast<std::uint32_t>(body.info.bitRate);
      info.codecInfo[4] = static_cast<std::uint32_t>(body.info.samplingFrequency);
      // The raw header is copied in file order, so this word is four bytes rather than a number.
      std::memcpy(&info.codecInfo[5], header.data(), 4);
      break;
    }
    case QEL_CODEC_OVX: {
      std::int32_t channels, unusedBitRate, suSize, frequency;
      // The bit rate is read only to reach the fields after it; size, frequency and channels
      // determine the mode.
      ber.readInteger(channels)
          .readInteger(unusedBitRate)
          .readInteger(suSize)
          .readInteger(frequency);
      const std::int32_t mode = Ov3::ov5DecodeParamToMode(
          static_cast<std::uint32_t>(suSize), static_cast<OvxSamplingFrequency>(frequency),
          static_cast<OvxChannelConfig>(channels));
      if (mode < 0) bad("QELF/OVX: invalid param");
      qel::detail::storeParamWords(Ov3::getParam(mode), info.codecInfo);
      break;
    }
    case QEL_CODEC_LPCM: {
      std::int32_t a, b, c;
      ber.readInteger(a).readInteger(b).readInteger(c);
      // Only the triple that createQelOv3Header writes for LPCM is accepted.
      if (a != 1 || b != 16 || c != 2) {
        qel::detail::qelThrowf(QelError::BadFileHeader, "QELF: bad pcm parameter: %d %d %d", a, b,
                               c);
      }
      qel::detail::storeParamWords(Ov3::getParam(qel::detail::kLpcmMode), info.codecInfo);
      break;
    }
    default:
      bad("QELF: unknown content-type");
  }
}

}  // namespace

// The elements have no index, so they must be read in file order. `info` is cleared first and
// filled on the way; after a throw it holds only the fields read up to then.
void parseQelFile(const void* data, std::uint32_t size, QelHeaderInfo& info) {
  info = QelHeaderInfo{};
  // A null pointer counts as an empty block, whatever `size` says.
  const QelAsn::OctetArray block{static_cast<const unsigned char*>(data),
                                 data != nullptr ? size : 0};
  QelAsn::OctetIter it(block);
  QelAsn::OctetReader ber(it);

  std::uint32_t ignored;
  ber.readSequenceHeader(ignored).readSequenceHeader(ignored);

  ObjectIdentifier id;
  ber.readObjectIdentifier(id);
  if (!(id == qel::detail::qelfFileId())) bad("QELF: bad file-ID");

  ber.readUnsigned(info.version);
  if (info.version != 1002 && info.version != 1003) bad("QELF: bad version");

  c_array<unsigned char> cid{info.cid, sizeof info.cid};
  // `count` goes in as the room available and is checked afterwards as the length read, so a short
  // identifier is refused.
  ber.readOctetString(cid);
  if (cid.count < sizeof info.cid) bad("QELF: bad cid size");
  // The iterator now stands just past the value, so stepping back by its length gives where it
  // starts.
  info.cidOffset = it.position() - 20;

  ber.readObjectIdentifier(id);
  // The identifier is a fixed first octet plus one that carries the algorithm number; the content
  // type below is built the same way.
  if (id.octets.size() != 2 || id.octets[0] != qel::detail::kAlgorithmArc) {
    bad("QELF: algoType: bad obj-id");
  }
  info.algoType = id.octets[1];

  std::int32_t blockSize;
  ber.readInteger(blockSize);
  info.blockSize = static_cast<std::uint32_t>(blockSize);

  ber.readObjectIdentifier(id);
  if (id.octets.size() != 2 || id.octets[0] != qel::detail::kContentTypeArc) {
    bad("QELF: contType: bad obj-id");
  }
  info.contType = id.octets[1];
  ber.readUnsigned(info.contentSize);

  readCodecParameters(ber, info);
  // The header sequence ends here; the MAC and the data are separate elements after it.
  ber.readEndOfContents();

  QelString mac;
  ber.readOctetString(mac);
  if (mac.size() != sizeof info.mac) bad("QELF: bad mac size");
  info.macOffset = it.position() - 8;
  std::memcpy(info.mac, mac.data(), sizeof info.mac);

  unsigned char tag;
  std::uint32_t length;
  // Only the tag and length of the data are consumed, which leaves the iterator on the first data
  // octet. After a prefix from setQelMacAndDataPrefix, that is 14 octets past macOffset.
  ber.readOctet(tag).readLength(length);
  if (tag != 0x04) bad("QELF: bad content-data tag");
  info.dataLength = length;
  info.dataOffset = it.position();
  // Computed from the stated length and not compared with `size`, because the path overload passes
  // just the head of the file.
  info.dataEnd = info.dataOffset + info.dataLength;
}

void parseQelFile(const char16_t* path, QelHeaderInfo& info) {
  const std::string narrow = path != nullptr ? qel::detail::wideToAnsi(path) : std::string();
  QelString head;
  // Reading starts at 0, so the offsets in `info` are also file offsets. The limit of 256 octets
  // is ample for the 72-octet header and 16-octet prefix that the builder writes.
  head.readFromFile(path != nullptr ? narrow.c_str() : nullptr, 0, qel::detail::kQelfReadLimit,
                    win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE);
  parseQelFile(head.data(), static_cast<std::uint32_t>(head.size()), info);
}
