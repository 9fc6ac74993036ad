// ORVEX header samples: EA3 files behind a leading tag, an OVP header, a wave-ov3 file and a
// WMA file. Bytes are laid out here by hand from the formats, apart from the library.
#include <cstdint>
#include <string>
#include <vector>

#include "sample_registry.h"

namespace qel::samplegen {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Audio bytes with a pattern, `count` frames of `size` bytes.
Bytes frames(std::size_t size, std::size_t count) {
  Bytes out(size * count);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return out;
}

// A 96-byte EA3 header: magic, version 1, size 96, the encryption id and codec bytes 32-35.
Bytes ea3Header(std::uint16_t eid, const std::uint8_t (&codec)[4]) {
  Bytes h(96, 0);
  h[0] = 'E';
  h[1] = 'A';
  h[2] = '3';
  h[3] = 1;
  h[5] = 0x60;
  h[6] = static_cast<std::uint8_t>(eid >> 8);
  h[7] = static_cast<std::uint8_t>(eid);
  for (int i = 0; i < 4; ++i) h[32 + i] = codec[i];
  return h;
}

// The "ea3" form of the leading tag: the same layout as an ID3v2 header, with padding only.
Bytes ea3Tag(std::uint32_t body) {
  Bytes t = {'e', 'a', '3', 3, 0, 0};
  appendSynchsafe(t, body);
  t.resize(t.size() + body, 0);
  return t;
}

std::vector<Sample> headerSamples() {
  std::vector<Sample> out;

  // OV3 at 66000 bit/s with joint stereo (frame length 24 x 8 = 192), plain, behind an ID3v2 tag.
  Bytes tagged = id3v2Tag("generated EA3 sample");
  appendBytes(tagged, ea3Header(0xFFFF, {0x00, 0x02, 0x20, 0x18}));
  appendBytes(tagged, frames(192, 8));
  out.push_back({"ea3_ov3_id3.ea3", tagged});

  // OVX at 128000 bit/s (SU size 744), behind the "ea3" form of the tag.
  Bytes ovx = ea3Tag(1014);
  appendBytes(ovx, ea3Header(0x0001, {0x01, 0x00, 0x28, 0x5C}));
  appendBytes(ovx, frames(744, 4));
  out.push_back({"ea3_ovx_ea3tag.ea3", ovx});

  // OVP header for OV3 at 132000 bit/s (frame length 48), tag "O3D ", 8 SFs, KBX version 1.
  Bytes ovp(96, 0);
  ovp[0] = 0;
  ovp[1] = 0x00;
  ovp[2] = 0x20;
  ovp[3] = 0x30;
  ovp[7] = 8;
  ovp[19] = 1;
  ovp[64] = 'O';
  ovp[65] = '3';
  ovp[66] = 'D';
  ovp[67] = ' ';
  appendBytes(ovp, frames(384, 8));
  out.push_back({"ovp_ov3.ovp", ovp});

  // Wave-ov3: format tag 0x0270, block align 384 (132000 bit/s), joint stereo off.
  Bytes fmt;
  appendLe16(fmt, 0x0270);
  appendLe16(fmt, 2);
  appendLe32(fmt, 44100);
  appendLe32(fmt, 16537);  // bytes per second of 132300 bit/s
  appendLe16(fmt, 384);
  appendLe16(fmt, 0);
  appendLe16(fmt, 14);  // extra bytes that follow
  appendLe16(fmt, 1);
  appendLe32(fmt, 0x1000);
  appendLe16(fmt, 0);  // joint stereo, twice
  appendLe16(fmt, 0);
  appendLe32(fmt, 0);
  Bytes chunks;
  appendRiffChunk(chunks, "fmt ", fmt);
  appendRiffChunk(chunks, "data", frames(384, 8));
  out.push_back({"wave_ov3.wav", riffFile("WAVE", chunks)});

  // WMA: an ASF header object with no child objects, then a data object with empty packets.
  const Bytes asfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const Bytes asfData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  Bytes wma = asfHeader;
  appendLe32(wma, 30);  // header object size, 64-bit
  appendLe32(wma, 0);
  appendLe32(wma, 0);  // no child objects
  wma.push_back(0x01);
  wma.push_back(0x02);
  const std::uint32_t dataSize = 50 + 2 * 512;
  appendBytes(wma, asfData);
  appendLe32(wma, dataSize);
  appendLe32(wma, 0);
  wma.resize(wma.size() + 16, 0x11);  // file id
  appendLe32(wma, 2);                 // packets, 64-bit
  appendLe32(wma, 0);
  wma.push_back(0x01);
  wma.push_back(0x01);
  appendBytes(wma, Bytes(2 * 512, 0));
  out.push_back({"wma_data_object.wma", wma});

  return out;
}

const bool registered = registerSampleFamily("headers", headerSamples);

}  // namespace
}  // namespace qel::samplegen
