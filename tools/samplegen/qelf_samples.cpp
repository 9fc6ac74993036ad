// QELF protected-file samples, one for each content type. Each is an outer SEQUENCE of
// indefinite length, the BER header, the 8-octet MAC, the content-data header and the data,
// laid out here octet by octet, apart from the library.
#include <cstdint>
#include <string>
#include <vector>

#include "sample_registry.h"

namespace qel::samplegen {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An INTEGER of exactly `width` octets.
void integer(Bytes& out, std::uint32_t value, int width) {
  out.push_back(0x02);
  out.push_back(static_cast<std::uint8_t>(width));
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A QELF file: content type `type`, its codec-parameter elements already encoded.
Bytes qelfFile(std::uint8_t type, std::uint32_t blockSize, const Bytes& codec, std::size_t dataSize,
               std::uint8_t seed) {
  Bytes out = {0x30, 0x80, 0x30, 0x80, 0x06, 0x07};
  appendText(out, "fquelBA");
  integer(out, 1002, 2);
  out.push_back(0x04);
  out.push_back(20);
  for (std::uint8_t i = 0; i < 20; ++i) out.push_back(static_cast<std::uint8_t>(seed + i));
  appendBytes(out, {0x06, 0x02, 0x67, 0x01});
  integer(out, blockSize, 2);
  appendBytes(out, {0x06, 0x02, 0x68, type});
  integer(out, static_cast<std::uint32_t>(dataSize), 4);
  appendBytes(out, codec);
  appendBytes(out, {0x00, 0x00, 0x04, 0x08});
  for (std::uint8_t i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(0xC0 + seed + i));
  appendBytes(out, {0x04, 0x84});
  appendBe32(out, static_cast<std::uint32_t>(dataSize));
  for (std::size_t i = 0; i < dataSize; ++i) out.push_back(static_cast<std::uint8_t>(i * 5 + seed));
  return out;
}

std::vector<Sample> qelfSamples() {
  std::vector<Sample> out;

  // OV3 at 132000 bit/s: SU size 384, 42 SUs a block, joint stereo off, emphasis on; 8 SUs.
  Bytes ov3;
  integer(ov3, 0, 1);
  integer(ov3, 132000, 3);
  integer(ov3, 384, 2);
  integer(ov3, 1, 1);
  out.push_back({"qelf_ov3.qelf", qelfFile(1, 42 * 384, ov3, 8 * 384, 0x10)});

  // MPEG-1 layer 3, 128 kbit/s, 44100 Hz, joint stereo: the frame header as an OCTET STRING.
  const Bytes mp3 = {0x04, 0x04, 0xFF, 0xFB, 0x90, 0x64};
  out.push_back({"qelf_mp3.qelf", qelfFile(2, 0, mp3, 2 * 417, 0x20)});

  // OVX at 128000 bit/s: stereo (2), SU size 744, 44100 Hz (frequency code 1); 4 SUs.
  Bytes ovx;
  integer(ovx, 2, 1);
  integer(ovx, 128000, 3);
  integer(ovx, 744, 2);
  integer(ovx, 1, 1);
  out.push_back({"qelf_ovx.qelf", qelfFile(3, 21 * 744, ovx, 4 * 744, 0x30)});

  // 16-bit stereo PCM: one channel layout, 16 bits, 2 channels; a tenth of a second.
  Bytes lpcm;
  integer(lpcm, 1, 3);
  integer(lpcm, 16, 3);
  integer(lpcm, 2, 3);
  out.push_back({"qelf_lpcm.qelf", qelfFile(4, 255 * 64, lpcm, 17640, 0x40)});
  return out;
}

const bool registered = registerSampleFamily("qelf", qelfSamples);

}  // namespace
}  // namespace qel::samplegen
