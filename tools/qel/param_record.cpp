/*
 * Turns codec parameters and raw bytes into the forms the tool prints: an ordered JSON record and
 * a spaced hexadecimal string.
 */
#include "param_record.h"

#include <cstdio>

namespace qel::tool {

Json paramRecord(const Ov3::Param& p) {
  // Casting the mode to 32 bits stops sign extension in the 64-bit `hex`: a mode of -1 gives
  // 0xffffffff.
  return Json{{"mode", p.mode},
              {"mode_hex", hex(static_cast<std::uint32_t>(p.mode))},
              {"channelMode", p.channelMode},
              {"bitRate", p.bitRate},
              {"suSize", p.suSize},
              {"emphasis", p.emphasis},
              {"channels", p.channels},
              {"codecType", static_cast<std::uint32_t>(p.codecType)},
              {"susPerBlock", p.susPerBlock},
              {"pcmBytesPerSu", p.pcmBytesPerSu},
              {"exactBitRate", p.exactBitRate},
              {"samplingFrequency", p.samplingFrequency},
              {"ovxCodecInfo", hex(p.ovxCodecInfo)},
              {"familyCode", p.familyCode},
              {"isPcm", p.isPcm},
              {"alignBytes", p.alignBytes}};
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    // The space goes before every pair but the first, so none trails; a count of 0 gives an empty
    // string.
    if (i != 0) out += ' ';
    out += pair;
  }
  return out;
}

}  // namespace qel::tool
