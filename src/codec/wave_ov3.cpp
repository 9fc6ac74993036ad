// Wave-ov3: a RIFF WAVE file whose "fmt " chunk is followed at once by its "data" chunk.
#include <cstring>

#include <qelutils/waveov3.h>

#include "src/base/endian.h"
#include "src/codec/ov3_param_fields.h"
#include "src/foundation/byte_cursor.h"
#include "src/foundation/throw.h"

namespace {

using namespace qel::detail;

constexpr std::uint16_t kTagBlockAlign = 0x0270;  // frame size in the block-align field
constexpr std::uint16_t kTagCodecField = 0x0702;  // frame size in the 32-bit field at 20
constexpr std::size_t kFormatBodyRead = 32;

[[noreturn]] void invalidFile() { qelThrow(QelError::InvalidData, "Invalid wave-ov3 file"); }

bool idIs(std::span<const std::uint8_t> id, const char* text) {
  return std::memcmp(id.data(), text, 4) == 0;
}

}  // namespace

void Ov3::parseHeader(const void* data, std::uint32_t size, WaveOv3Info& out) {
  ByteReader in(data, data == nullptr ? 0 : size, QelError::ShortData, "wave-ov3: short data");

  ByteReader riff = in.take(12);
  const auto riffId = riff.bytes(4);
  riff.skip(4);  // the RIFF size is not used
  if (!idIs(riffId, "RIFF") || !idIs(riff.bytes(4), "WAVE")) invalidFile();

  ByteReader fmtHead = in.take(8);
  if (!idIs(fmtHead.bytes(4), "fmt ")) invalidFile();
  const std::uint32_t fmtSize = fmtHead.le32();

  // The first 32 bytes of the body are read whatever size the chunk states.
  ByteReader peek = in;
  const std::uint8_t* fmt = peek.bytes(kFormatBodyRead).data();
  const std::uint16_t formatTag = le::load16(fmt);
  if (formatTag != kTagBlockAlign && formatTag != kTagCodecField) invalidFile();
  // The next chunk header follows the body as its size states it, without a pad byte.
  in.skip(fmtSize);

  ByteReader dataHead = in.take(8);
  if (!idIs(dataHead.bytes(4), "data")) invalidFile();
  const std::uint32_t dataSize = dataHead.le32();

  const std::uint32_t frameSize =
      formatTag == kTagCodecField ? le::load32(fmt + 20) : le::load16(fmt + 12);
  const std::int32_t mode = Ov3::suSizeToMode(frameSize, QEL_CODEC_OV3);
  if (mode < 0) qelThrow(QelError::InvalidData, "wave-ov3: not supported mode");

  setLeadingFields(out, Ov3::getParam(mode));

  const std::uint16_t joint = le::load16(fmt + 24);
  const std::uint16_t jointAgain = le::load16(fmt + 26);
  if (joint != jointAgain || joint > 1)
    qelThrow(QelError::InvalidData, "wave-ov3: not supported joint");
  out.channelMode = joint;

  out.dataOffset = static_cast<std::uint32_t>(in.position());
  out.dataSize = dataSize;
}
