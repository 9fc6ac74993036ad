// qel info: an EA3 header, bare or behind its leading tag.
#include <cstring>

#include <qelutils/ea3.h>
#include <qelutils/exception.h>

#include "info_formats.h"
#include "param_record.h"

namespace qel::tool {
namespace {

bool describeEa3(const InfoInput& input, Json& record) {
  const auto& bytes = input.bytes;
  if (bytes.size() < 10) return false;
  const std::uint32_t tag = Ea3::getId3TagSize(bytes.data());
  if (std::uint64_t{tag} + 96 > bytes.size() || std::memcmp(bytes.data() + tag, "EA3", 3) != 0) {
    return false;
  }
  std::uint32_t headerEnd = 0;
  const Ea3::Header h(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &headerEnd);
  record["tag_size"] = tag;
  record["header_end"] = headerEnd;
  record["data_size"] = bytes.size() - headerEnd;
  record["qla_file"] = Ea3::isQLAFile(input.path.c_str());
  record["version"] = h.getVersion();
  record["header_size"] = h.getHeaderSize();
  record["verify"] = h.verify();
  record["eid"] = hex(static_cast<std::uint32_t>(h.getEid()));
  record["plain"] = h.isPlain();
  unsigned char id[20];
  if (h.getTcid(id)) {
    record["tcid"] = hexBytes(id, 8);
  } else if (h.getQelcid(id)) {
    record["content_id"] = hexBytes(id, 20);
  }
  record["codec_id"] = static_cast<std::uint32_t>(h.getCodecId());
  record["codec_info"] = hexBytes(h.codecInfo, 3);
  record["relative_volume"] = h.getRelativeVolume();
  if (h.getLosslessTotalSuCount() >= 0) {
    record["lossless_su_count"] = h.getLosslessTotalSuCount();
    record["lossless_samples"] = h.getLosslessTotalSamples();
    record["core_codec"] = hexBytes(h.coreCodec, 4);
  }
  record["can_play"] = h.canPlay();
  record["can_convert"] = h.canConvert();
  Ov3::Param p;
  h.getOv3Param(p);
  record["mode"] = h.getOv3Mode();
  record["param"] = paramRecord(p);
  return true;
}

const bool registered = registerInfoFormat(10, "ea3", describeEa3);

}  // namespace
}  // namespace qel::tool
