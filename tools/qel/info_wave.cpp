// qel info: a RIFF WAVE file of a format qel does not decode (PCM, MPEG layer I/II, ...): what
// its format chunk says. OV3 and MPEG layer III waves have recognisers of their own.
#include <cmath>
#include <cstring>
#include <string>

#include "src/foundation/byte_cursor.h"

#include "info_formats.h"

namespace qel::tool {
namespace {

namespace le = qel::detail::le;
using qel::detail::fitsWithin;

const char* formatName(unsigned tag) {
  switch (tag) {
    case 0x0001:
      return "PCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0050:
      return "MPEG audio layer I/II";
    case 0x0002:
      return "Microsoft ADPCM";
    case 0xFFFE:
      return "extensible";
    default:
      return nullptr;
  }
}

bool describeWave(const InfoInput& input, Json& record) {
  const auto& b = input.bytes;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  // The chunks in order: "fmt " must come before "data" to say what the data is.
  std::uint64_t pos = 12;
  bool haveFormat = false;
  unsigned tag = 0;
  std::uint32_t rate = 0, byteRate = 0;
  unsigned channels = 0, bits = 0, subTag = 0;
  while (fitsWithin(pos, 8, b.size())) {
    const std::uint8_t* chunk = b.data() + pos;
    const std::uint64_t size = le::load32(chunk + 4);
    const std::uint64_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || !fitsWithin(body, 16, b.size())) return false;
      const std::uint8_t* f = b.data() + body;
      tag = le::load16(f);
      // MPEG layer III and OV3 waves belong to their own recognisers.
      if (tag == 0x0055 || tag == 0x0270 || tag == 0x0702) return false;
      channels = le::load16(f + 2);
      rate = le::load32(f + 4);
      byteRate = le::load32(f + 8);
      bits = le::load16(f + 14);
      if (tag == 0xFFFE && size >= 40 && fitsWithin(body, 26, b.size())) {
        subTag = le::load16(f + 24);
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return false;
      const unsigned shown = tag == 0xFFFE && subTag != 0 ? subTag : tag;
      record["container"] = "RIFF WAVE";
      record["formatTag"] = hex(tag);
      if (tag == 0xFFFE) record["subFormatTag"] = hex(subTag);
      if (const char* name = formatName(shown)) record["codec"] = name;
      record["samplingFrequency"] = rate;
      record["channels"] = channels;
      record["bitsPerSample"] = bits;
      record["bitRate"] = std::uint64_t{byteRate} * 8;
      record["dataOffset"] = body;
      record["dataSize"] = size;
      // The last chunk of a file written as a stream may state more than is there.
      const std::uint64_t held = std::min<std::uint64_t>(size, b.size() - std::min(body, b.size()));
      record["dataComplete"] = held == size;
      record["duration"] =
          byteRate == 0 ? 0.0 : std::round(static_cast<double>(held) / byteRate * 1e6) / 1e6;
      record["decoded"] = false;
      record["note"] = "qel reads this format's header only; it does not decode its audio";
      return true;
    }
    if (!fitsWithin(body, size, b.size())) return false;
    pos = body + size + (size & 1);
  }
  return false;
}

// After the OV3 waves, before MPEG audio, which keeps the layer III waves.
const bool registered = registerInfoFormat(850, "wave", describeWave);

}  // namespace
}  // namespace qel::tool
