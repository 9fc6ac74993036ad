// qel info: an OVP header, bare or behind a leading tag.
#include <cstring>

#include <qelutils/ovp.h>

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"

namespace qel::tool {
namespace {

bool describeOvp(const InfoInput& input, Json& record) {
  const auto& bytes = input.bytes;
  // getId3TagSize is given no length, so the ten bytes of an ID3v2 tag header must be present
  // first.
  if (bytes.size() < 10) return false;
  const std::uint32_t tag = Ovp::getId3TagSize(bytes.data());
  // Adding in 64 bits keeps a huge tag size from wrapping round and passing the test.
  if (std::uint64_t{tag} + sizeof(Ovp::Header) > bytes.size()) return false;
  Ovp::Header h;
  // The tag can leave the header at any alignment, hence a copy instead of a cast pointer.
  std::memcpy(static_cast<void*>(&h), bytes.data() + tag, sizeof h);
  if (!h.verify()) return false;
  record["tagSize"] = tag;
  record["tag"] = std::string(reinterpret_cast<const char*>(h.tag), 4);
  record["codecId"] = h.audio.codecId;
  record["codecInfo"] = hexBytes(h.audio.codecInfo, 3);
  record["totalSf"] = h.audio.getTotalSF();
  record["kbxVersion"] = h.secure.getKbxVersion();
  const Ov3::Param p = h.getOv3Param();
  record["mode"] = p.mode;
  record["ov3Param"] = paramJson(p);
  return true;
}

// Order 20 comes before MPEG audio at 900, which also accepts bytes behind an ID3 tag.
const bool registered = registerInfoFormat(20, "ovp", describeOvp);

}  // namespace
}  // namespace qel::tool
