// qel info: a QELF protected file, recognised by its file identifier inside two SEQUENCEs.
#include <algorithm>
#include <cstring>

#include <qelutils/asn.h>
#include <qelutils/codec.h>
#include <qelutils/qelf.h>

#include "src/containers/qelf_fields.h"

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"
#include "qelf_output.h"

namespace qel::tool {
namespace {

// Two SEQUENCE headers and the identifier "fquelBA": only then is it this format.
bool looksLikeQelf(std::span<const std::uint8_t> b) {
  // Bytes of another format are an ordinary outcome here: the reader throws and the catch below
  // turns that into false.
  const QELExceptionImpl::SilentMode quiet;
  const QelAsn::OctetArray block{b.data(), clampedSize(b)};
  QelAsn::OctetIter it(block);
  QelAsn::OctetReader ber(it);
  try {
    std::uint32_t length;
    QelAsn::ObjectIdentifier id;
    // Both lengths land in the same variable and are not used; only the nesting and the identifier
    // decide.
    ber.readSequenceHeader(length).readSequenceHeader(length).readObjectIdentifier(id);
    return id == QelAsn::ObjectIdentifier(7, 'f', 'q', 'u', 'e', 'l', 'B', 'A');
  } catch (const QELExceptionImpl&) {
    return false;
  }
}

// A type without a name here is shown as its decimal number, so the field is a string in either
// case.
std::string contentTypeName(std::uint32_t type) {
  switch (type) {
    case QEL_CODEC_OV3:
      return "OV3";
    case QEL_CODEC_MP3:
      return "MP3";
    case QEL_CODEC_OVX:
      return "OVX";
    case QEL_CODEC_LPCM:
      return "LPCM";
    default:
      return std::to_string(type);
  }
}

// The same codecInfo words have two layouts, and contType picks which one applies: w[3] is the bit
// rate for MP3 but suSize otherwise.
Json codecView(const QelHeaderInfo& info) {
  const std::uint32_t* w = info.codecInfo;
  if (info.contType == QEL_CODEC_MP3) {
    std::uint8_t frame[4];
    // Copies the word's bytes as they lie in memory, so the hex text does not depend on the host's
    // byte order.
    std::memcpy(frame, &w[5], 4);
    return Json{{"mpegVersion", w[0]},       {"layer", w[1]},
                {"channels", w[2]},          {"bitRate", w[3]},
                {"samplingFrequency", w[4]}, {"frameHeader", hexBytes(frame, 4)}};
  }
  // Every type other than MP3 is read with this layout, including those contentTypeName cannot
  // name. Only the low byte of w[4] is the emphasis.
  return Json{{"mode", static_cast<std::int32_t>(w[0])},
              {"channelMode", w[1]},
              {"bitRate", w[2]},
              {"suSize", w[3]},
              {"emphasis", w[4] & 0xFF},
              {"channels", w[5]},
              {"ov3Param", paramJson(Ov3::getParam(static_cast<std::int32_t>(w[0])))}};
}

bool describeQelf(const InfoInput& input, Json& record) {
  if (!looksLikeQelf(input.bytes)) return false;
  QelHeaderInfo info;
  // As the library's path form parses a file: its first octets only, so that a header the
  // library refuses for a file is refused here too.
  const auto head = static_cast<std::uint32_t>(
      std::min<std::size_t>(input.bytes.size(), qel::detail::kQelfReadLimit));
  parseQelFile(input.bytes.data(), head, info);
  record.update(qelfJson(info, input.bytes.size()));
  return true;
}

const bool registered = registerInfoFormat(40, "qelf", describeQelf);

}  // namespace

Json qelfJson(const QelHeaderInfo& info, std::uint64_t fileSize) {
  Json record;
  record["version"] = info.version;
  record["cid"] = hexBytes(info.cid, sizeof info.cid);
  record["cidOffset"] = info.cidOffset;
  record["algoType"] = info.algoType;
  record["blockSize"] = info.blockSize;
  record["contType"] = info.contType;
  record["contentType"] = contentTypeName(info.contType);
  record["contentSize"] = info.contentSize;
  record["codecInfo"] = codecView(info);
  record["mac"] = hexBytes(info.mac, sizeof info.mac);
  record["macOffset"] = info.macOffset;
  record["dataOffset"] = info.dataOffset;
  // All ones marks a length the file does not state; dataComplete is then left out, as there is
  // nothing to compare.
  const bool indefinite = info.dataLength == 0xFFFFFFFFu;
  record["dataLength"] = indefinite ? Json("indefinite") : Json(info.dataLength);
  record["dataEnd"] = info.dataEnd;
  // The sum needs 64 bits: offset 100 plus length 0xFFFFFFF0 is 4294967380, but would wrap to 84
  // in 32 bits and look complete.
  if (!indefinite)
    record["dataComplete"] = std::uint64_t{info.dataOffset} + info.dataLength <= fileSize;

  // The two structs must agree field by field for this copy; the assert only notices a difference
  // in size.
  QelFileParam param;
  static_assert(sizeof param == sizeof info);
  std::memcpy(&param, &info, sizeof param);
  std::int64_t duration = 0;
  // The duration counts units of 100 ns, so 25000000 becomes 2.5 seconds. Both keys are absent
  // when it cannot be calculated.
  if (calcQelOv3Duration(param, &duration)) {
    record["duration100ns"] = duration;
    record["durationSeconds"] = static_cast<double>(duration) / 1e7;
  }
  std::uint32_t totalSu = 0;
  if (info.contType != QEL_CODEC_MP3 && calcQelOv3TotalSu(param, &totalSu)) {
    record["totalSu"] = totalSu;
  }
  return record;
}

}  // namespace qel::tool
