// EA3 header samples: bare 96-byte headers of several codecs, written byte by byte from the
// header layout (magic, version, size, encryption id, content identifiers, codec bytes), apart
// from the library, so `qel ea3 decode` on them checks the library's reading.
#include <cstdint>
#include <string>
#include <vector>

#include "sample_registry.h"

namespace qel::samplegen {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct HeaderSpec {
  const char* name;
  std::uint8_t version;
  std::uint16_t eid;
  std::uint8_t codec[4];  // bytes 32-35: codec id and codec info
  std::uint8_t core[4];   // bytes 48-51: the lossless stream's core
  std::uint32_t suCount;  // bytes 40-43
  std::int8_t volume;     // byte 47
  bool tcid;              // bytes 8-31: a Tcid, else a content ID
};

Bytes ea3Header(const HeaderSpec& spec) {
  Bytes h(96, 0);
  h[0] = 'E';
  h[1] = 'A';
  h[2] = '3';
  h[3] = spec.version;
  h[5] = 0x60;
  h[6] = static_cast<std::uint8_t>(spec.eid >> 8);
  h[7] = static_cast<std::uint8_t>(spec.eid);
  if (spec.tcid) {
    const std::uint8_t prefix[16] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x0F, 0x51, 0x00,
                                     0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 16; ++i) h[8 + i] = prefix[i];
    for (int i = 0; i < 8; ++i) h[24 + i] = static_cast<std::uint8_t>(0xA0 + i);
  } else {
    for (int i = 0; i < 20; ++i) h[12 + i] = static_cast<std::uint8_t>(0x10 + i);
  }
  for (int i = 0; i < 4; ++i) {
    h[32 + i] = spec.codec[i];
    h[48 + i] = spec.core[i];
    h[40 + i] = static_cast<std::uint8_t>(spec.suCount >> (24 - 8 * i));
  }
  h[47] = static_cast<std::uint8_t>(spec.volume);
  return h;
}

std::vector<Sample> ea3Samples() {
  const HeaderSpec specs[] = {
      // OV3 at 132000 bit/s (frame length 48 x 8 bytes), plain stereo.
      {"ea3_header_ov3.bin", 1, 0xFFFF, {0x00, 0x00, 0x20, 0x30}, {}, 0, 0, false},
      // OVX at 128000 bit/s (744-byte SUs), relative volume -3.
      {"ea3_header_ovx.bin", 2, 0x0001, {0x01, 0x00, 0x28, 0x5C}, {}, 0, -3, false},
      // Lossless over that OVX core: 1000 SUs of 2048 samples, 2140 in the last.
      {"ea3_header_lossless_ovx.bin",
       3,
       0xFF80,
       {0x21, 0x91, 0x08, 0x5C},
       {0x01, 0x00, 0x28, 0x5C},
       1000,
       0,
       true},
      // AAC, 80 kbit/s, 44100 Hz, two channels.
      {"ea3_header_aac.bin", 3, 0x0080, {0x02, 0x50, 0x50, 0x24}, {}, 0, 0, true},
      // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo.
      {"ea3_header_mp3.bin", 1, 0xFFFE, {0x03, 0x00, 0xD9, 0x10}, {}, 0, 0, false},
      // Lossless whose core claims to be lossless again: refused, never followed.
      {"ea3_header_core_loop.bin",
       3,
       0xFFFF,
       {0x21, 0x91, 0x00, 0x00},
       {0x21, 0x91, 0x00, 0x00},
       5,
       0,
       false},
  };
  std::vector<Sample> samples;
  for (const HeaderSpec& spec : specs) samples.push_back({spec.name, ea3Header(spec)});
  return samples;
}

const bool registered = registerSampleFamily("ea3", ea3Samples);

}  // namespace
}  // namespace qel::samplegen
