// qel info: a WMA file, recognised by its ASF header object.
#include <cstring>

#include <qelutils/exception.h>
#include <qelutils/wma.h>

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"

namespace qel::tool {
namespace {

// The identifiers of the ASF header object and data object.
constexpr std::uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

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
  return true;
}

const bool registered = registerInfoFormat(90, "wma", describeWma);

}  // namespace
}  // namespace qel::tool
