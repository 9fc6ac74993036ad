// qel info: a RIFF WAVE file carrying OV3 audio. Other WAVE files are left to other recognisers.
#include <cstring>

#include <qelutils/waveov3.h>

#include "codec_output.h"
#include "header_output.h"
#include "info_formats.h"

namespace qel::tool {
namespace {

bool describeWaveOv3(const InfoInput& input, Json& record) {
  const auto& b = input.bytes;
  // RIFF, WAVE, "fmt " and an ORVEX format tag: only then is it this format.
  if (b.size() < 22 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0 || std::memcmp(b.data() + 12, "fmt ", 4) != 0) {
    return false;
  }
  const unsigned formatTag = b[20] | (b[21] << 8);
  if (formatTag != 0x0270 && formatTag != 0x0702) return false;
  WaveOv3Info info{};
  // The chunks the parser reads open the file, well within its 32-bit size.
  Ov3::parseHeader(b.data(), clampedSize(b), info);
  record["formatTag"] = hex(formatTag);
  record["mode"] = info.mode;
  // The file's joint-stereo flag, under the same name as in the codec record below.
  record["channelMode"] = info.channelMode;
  record["bitRate"] = info.bitRate;
  record["suSize"] = info.suSize;
  record["emphasis"] = info.emphasis;
  record["channels"] = info.channels;
  record["dataOffset"] = info.dataOffset;
  record["dataSize"] = info.dataSize;
  // The parser returns the stated size; say when the file is shorter than it claims.
  record["dataComplete"] = std::uint64_t{info.dataOffset} + info.dataSize <= b.size();
  record["ov3Param"] = paramJson(Ov3::getParam(info.mode));
  return true;
}

const bool registered = registerInfoFormat(30, "wave-ov3", describeWaveOv3);

}  // namespace
}  // namespace qel::tool
