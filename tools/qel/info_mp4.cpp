// qel info: an MP4 file, recognised by its first box; shows its audio facts, its content
// identifier, stored or computed, and the boxes it came from.
#include <cstring>
#include <string>

#include "header_output.h"
#include "info_formats.h"
#include "info_mp4_boxes.h"

namespace qel::tool {
namespace {

// Box types that open an MP4 file (a QuickTime file may start with a "wide" placeholder).
bool opensMp4(std::span<const std::uint8_t> b) {
  if (b.size() < 8) return false;
  const std::uint32_t size =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (size != 1 && size < 8) return false;
  for (const char* type : {"ftyp", "moov", "uuid", "mdat", "free", "skip", "wide"}) {
    if (std::memcmp(b.data() + 4, type, 4) == 0) return true;
  }
  return false;
}

bool describeMp4(const InfoInput& input, Json& record) {
  if (!opensMp4(input.bytes)) return false;
  // The facts never throw (they read what is there); a file without the boxes the identifier
  // needs is an error, as it is to the library.
  const Json facts = mp4AudioFacts(input.bytes);
  for (const auto& [key, value] : facts.items()) record[key] = value;
  const Mp4Identifier id = mp4Identifier(input.bytes, input.path);
  record["contentId"] = hexBytes(id.id, 20);
  record["contentIdSource"] = id.stored ? "stored" : "computed";
  if (id.wideBoxes) record["boxSizes"] = "64-bit";
  if (id.stored) {
    record["boxes"] = Json::array({"uuid/uuid"});
    return true;
  }
  record["boxes"] =
      Json::array({"moov/trak/mdia/minf/stbl/stts", "moov/trak/mdia/minf/stbl/stsz", "mdat"});
  record["mdatSize"] = id.mdatSize;
  // A cut file holds fewer bytes of the window than it states: the count is what was hashed.
  record["mdatHashed"] = Json{{"offset", id.hashedOffset}, {"bytes", id.hashedBytes}};
  return true;
}

// After the family's own formats, before MPEG audio (whose sync words an mdat may hold).
const bool registered = registerInfoFormat(80, "mp4", describeMp4);

}  // namespace
}  // namespace qel::tool
