// MP4 samples: a small movie with a stored content identifier, and one whose identifier is
// computed from its sample tables and media data. Laid out here by hand from the box format.
#include <cstdint>
#include <string>
#include <vector>

#include "sample_registry.h"

namespace qel::samplegen {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes box(const char* type, const Bytes& content) {
  Bytes out;
  appendBe32(out, static_cast<std::uint32_t>(content.size() + 8));
  appendText(out, type);
  appendBytes(out, content);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) appendBytes(out, p);
  return out;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 29 + seed);
  return out;
}

// A version-and-flags word followed by big-endian 32-bit values.
Bytes fullBox(std::initializer_list<std::uint32_t> values) {
  Bytes out(4, 0);
  for (const std::uint32_t v : values) appendBe32(out, v);
  return out;
}

// ftyp, optionally the identifier box, then one audio track of 10 samples of 2000 bytes.
Bytes movie(const Bytes& identifierBox) {
  const Bytes stbl =
      box("stbl", join({box("stsd", fullBox({0})), box("stts", fullBox({1, 10, 1024})),
                        box("stsz", fullBox({2000, 10})), box("stsc", fullBox({1, 1, 10, 1})),
                        box("stco", fullBox({1, 0}))}));
  const Bytes trak = box(
      "trak",
      join({box("tkhd", fullBox({0, 0, 1, 0, 10240})),
            box("mdia",
                join({box("mdhd", fullBox({0, 0, 44100, 10240, 0})),
                      box("hdlr", join({fullBox({0}), Bytes{'s', 'o', 'u', 'n'}, Bytes(13, 0)})),
                      box("minf", stbl)}))}));
  const Bytes moov = box("moov", join({box("mvhd", fullBox({0, 0, 1000, 232})), trak}));
  Bytes ftyp;
  appendText(ftyp, "M4A ");
  appendBe32(ftyp, 0);
  appendText(ftyp, "isomM4A ");
  return join({box("ftyp", ftyp), identifierBox, moov, box("mdat", pattern(20000, 5))});
}

// The identifier box: the outer uuid box and, inside it, the content-identifier block.
Bytes identifierBox() {
  Bytes block = {0xA0, 0x5B, 0x10, 0xE2, 0x4E, 0xA6, 0x47, 0x19,
                 0x9D, 0x69, 0x08, 0x61, 0xE6, 0x10, 0xFF, 0x2D};
  appendText(block, "GEOB");
  appendBytes(block, {0x00, 0x00, 0x01});
  appendText(block, "application/x-cp-mm-meta");
  appendBytes(block, {0x00, 0x00, 0x00});
  appendBytes(block, {0xFE, 0xFF, 0x00, 0x45, 0x00, 0x5F, 0x00, 0x54, 0x00, 0x43, 0x00, 0x49, 0x00,
                      0x44, 0x00, 0x00});
  appendBytes(block, {0, 0, 0, 0});
  appendBytes(block, pattern(20, 0x40));
  const Bytes outer = {0xBA, 0x91, 0x54, 0x7A, 0xD2, 0x33, 0x47, 0x74,
                       0xAC, 0x94, 0x9B, 0x6C, 0x0F, 0x04, 0x59, 0x5C};
  return box("uuid", join({outer, box("uuid", block)}));
}

std::vector<Sample> mp4Samples() {
  return {{"mp4_stored_id.m4a", movie(identifierBox())}, {"mp4_computed_id.m4a", movie({})}};
}

const bool registered = registerSampleFamily("mp4", mp4Samples);

}  // namespace
}  // namespace qel::samplegen
