// qel info: a WMA file, recognised by its ASF header object.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <qelutils/exception.h>
#include <qelutils/wma.h>

#include "src/foundation/byte_cursor.h"

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"

namespace qel::tool {
namespace {

namespace le = qel::detail::le;
using qel::detail::fitsWithin;

// The identifiers of the ASF header object and data object.
constexpr std::uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

constexpr std::uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr std::uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr std::uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Duration, and the first audio stream's format, rate, channels and bit rate, from the header
// object's children (file and stream properties), where they are present.
void asfFacts(std::span<const std::uint8_t> b, Json& record) {
  if (b.size() < 30) return;
  const std::uint64_t end = std::min<std::uint64_t>(b.size(), le::load64(b.data() + 16));
  std::uint64_t pos = 30;
  bool audio = false;
  while (fitsWithin(pos, 24, end)) {
    const std::uint8_t* object = b.data() + pos;
    const std::uint64_t size = le::load64(object + 16);
    if (size < 24 || !fitsWithin(pos, size, end)) break;
    if (std::memcmp(object, kFileProperties, 16) == 0 && size >= 104) {
      const std::uint64_t play = le::load64(object + 64);     // 100 ns units, preroll included
      const std::uint64_t preroll = le::load64(object + 80);  // milliseconds
      const double seconds = static_cast<double>(play) / 1e7 - static_cast<double>(preroll) / 1e3;
      record["duration"] = std::round(std::max(seconds, 0.0) * 1e6) / 1e6;
      record["maxBitRate"] = le::load32(object + 100);
    } else if (!audio && std::memcmp(object, kStreamProperties, 16) == 0 && size >= 78 + 16 &&
               std::memcmp(object + 24, kAudioMedia, 16) == 0) {
      const std::uint8_t* format = object + 78;
      record["formatTag"] = hex(le::load16(format));
      record["channels"] = le::load16(format + 2);
      record["samplingFrequency"] = le::load32(format + 4);
      record["bitRate"] = std::uint64_t{le::load32(format + 8)} * 8;
      record["bitsPerSample"] = le::load16(format + 14);
      audio = true;
    }
    pos += size;
  }
}

bool describeWma(const InfoInput& input, Json& record) {
  const auto& b = input.bytes;
  if (b.size() < 16 || std::memcmp(b.data(), kHeaderObject, 16) != 0) return false;
  const void* payload = nullptr;
  std::uint32_t payloadSize = 0;
  // The header object and the data object open the file, within the parser's 32-bit size.
  if (!parseWmaFile(b.data(), clampedSize(b), payload, payloadSize)) {
    throw QELExceptionImpl(QelError::InvalidData, nullptr,
                           "WMA data object missing, too small or past the end of the file",
                           nullptr, __LINE__);
  }
  const auto* object = static_cast<const std::uint8_t*>(payload);
  record["dataObjectOffset"] = object - b.data();
  record["dataObjectSize"] = payloadSize;
  record["dataObjectId"] =
      std::memcmp(object, kDataObject, 16) == 0 ? "ASF data object" : hexBytes(object, 16);
  record["codecType"] = static_cast<std::uint32_t>(QEL_CODEC_WMA);
  asfFacts(b, record);
  return true;
}

const bool registered = registerInfoFormat(90, "wma", describeWma);

}  // namespace
}  // namespace qel::tool
