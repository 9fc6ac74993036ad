// qel info: an EA3 header, bare or behind its leading tag.
#include <cstring>

#include <qelutils/ea3.h>
#include <qelutils/exception.h>

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"

namespace qel::tool {
namespace {

bool describeEa3(const InfoInput& input, Json& record) {
  const auto& bytes = input.bytes;
  if (bytes.size() < 10) return false;
  const std::uint32_t tag = Ea3::getId3TagSize(bytes.data());
  if (std::uint64_t{tag} + 96 > bytes.size() || std::memcmp(bytes.data() + tag, "EA3", 3) != 0) {
    return false;
  }
  // The header lies in the first tag + 96 bytes, which the 32-bit size of the parser covers.
  std::uint32_t headerEnd = 0;
  const Ea3::Header h(bytes.data(), clampedSize(bytes), &headerEnd);
  record["tagSize"] = tag;
  record["headerEnd"] = headerEnd;
  record["dataSize"] = bytes.size() - headerEnd;
  // What Ea3::isQLAFile checks (tag, then "EA3" in 96 whole bytes) is what matched above, from
  // the bytes already here; opening the file again would cost a second open per file.
  record["qlaFile"] = true;
  record["version"] = h.getVersion();
  record["headerSize"] = h.getHeaderSize();
  record["verify"] = h.verify();
  record["eid"] = hex(static_cast<std::uint32_t>(h.getEid()));
  record["plain"] = h.isPlain();
  unsigned char id[20];
  if (h.getTcid(id)) {
    record["tcid"] = hexBytes(id, 8);
  } else if (h.getQelcid(id)) {
    record["contentId"] = hexBytes(id, 20);
  }
  record["codecId"] = static_cast<std::uint32_t>(h.getCodecId());
  record["codecInfo"] = hexBytes(h.codecInfo, 3);
  record["relativeVolume"] = h.getRelativeVolume();
  if (h.getLosslessTotalSuCount() >= 0) {
    record["losslessTotalSuCount"] = h.getLosslessTotalSuCount();
    record["losslessTotalSamples"] = h.getLosslessTotalSamples();
    record["coreCodec"] = hexBytes(h.coreCodec, 4);
  }
  record["canPlay"] = h.canPlay();
  record["canConvert"] = h.canConvert();
  Ov3::Param p;
  p.mode = -1;  // MP3 and WMA headers name no mode and leave it as it is
  h.getOv3Param(p);
  record["mode"] = h.getOv3Mode();
  record["ov3Param"] = paramJson(p);
  return true;
}

const bool registered = registerInfoFormat(10, "ea3", describeEa3);

}  // namespace
}  // namespace qel::tool
