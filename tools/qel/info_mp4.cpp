// qel info: an MP4 file, recognised by its first box; shows its content identifier, stored or
// computed, and the boxes it came from.
#include <cstring>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/mp4.h>
#include <qelutils/stdiofile.h>
#include <qelutils/text.h>

#include "errors.h"
#include "header_output.h"
#include "info_formats.h"

namespace qel::tool {
namespace {

// The extended type of the box that holds a stored identifier.
const unsigned char kOuterUuid[16] = {0xBA, 0x91, 0x54, 0x7A, 0xD2, 0x33, 0x47, 0x74,
                                      0xAC, 0x94, 0x9B, 0x6C, 0x0F, 0x04, 0x59, 0x5C};

// Box types that open an MP4 file.
bool opensMp4(std::span<const std::uint8_t> b) {
  if (b.size() < 8) return false;
  const std::uint32_t size =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (size < 8) return false;
  for (const char* type : {"ftyp", "moov", "uuid", "mdat", "free", "skip"}) {
    if (std::memcmp(b.data() + 4, type, 4) == 0) return true;
  }
  return false;
}

bool describeMp4(const InfoInput& input, Json& record) {
  if (!opensMp4(input.bytes)) return false;
  // The identifier is read from the file by name; standard input has none.
  if (input.path == "-") throw ToolError("an MP4 content identifier needs a file name, not -");
  unsigned char cid[20];
  mp4GetContentId(QelUtf8::utf8towcs(input.path).c_str(), cid);
  record["contentId"] = hexBytes(cid, 20);

  QelStdIo file(input.path.c_str(), "rb");
  unsigned char block[24];
  Mp4UuidBox outer("uuid", kOuterUuid);
  Mp4ContentIdBox inner("uuid", block);
  if (mp4SeekBox(file, -1, &outer, &inner, nullptr) != 0xFFFFFFFF) {
    record["contentIdSource"] = "stored";
    record["boxes"] = Json::array({"uuid/uuid"});
    return true;
  }
  record["contentIdSource"] = "computed";
  record["boxes"] =
      Json::array({"moov/trak/mdia/minf/stbl/stts", "moov/trak/mdia/minf/stbl/stsz", "mdat"});
  file.rewind();
  Mp4AnyBox mdat("mdat");
  const std::uint32_t media = mp4SeekBox(file, -1, &mdat, nullptr);
  const std::uint32_t window = media < 16384 ? media : 16384;
  record["mdatSize"] = media;
  record["mdatHashed"] = Json{{"offset", (media - window) / 2}, {"bytes", window}};
  return true;
}

// After the family's own formats, before MPEG audio (whose sync words an mdat may hold).
const bool registered = registerInfoFormat(80, "mp4", describeMp4);

}  // namespace
}  // namespace qel::tool
