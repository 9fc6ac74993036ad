// MPEG audio samples: frames of MPEG-1, MPEG-2 and MPEG-2.5, layers I to III, with patterned
// payload, bare and inside RIFF WAVE (format 0x55) and RMP3, with and without ID3v2 tags.
//
// Frame sizes are worked out here from the standard tables, apart from the library, so the
// samples check the library's reader rather than echo it.
#include <cstdint>
#include <string>
#include <vector>

#include "sample_registry.h"

namespace qel::samplegen {
namespace {

using Bytes = std::vector<std::uint8_t>;

// kbit/s by layer - 1 and index, for MPEG-1 and for the lower sampling frequencies.
constexpr std::uint32_t kRateMpeg1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
constexpr std::uint32_t kRateLow[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr std::uint32_t kFrequency[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

enum Version { Mpeg1 = 1, Mpeg2 = 2, Mpeg25 = 3 };

struct Stream {
  Version version;
  int layer;           // 1 to 3
  int rateIndex;       // 1 to 14
  int frequencyIndex;  // 0 to 2
  std::uint8_t mode;   // the fourth header byte: channel mode, extension, copy, home, emphasis
  int frames;
};

// `stream.frames` frames, padded as an encoder pads to hold the average bit rate.
Bytes frames(const Stream& s) {
  const std::uint32_t kbps = (s.version == Mpeg1 ? kRateMpeg1 : kRateLow)[s.layer - 1][s.rateIndex];
  const std::uint32_t rate = kbps * 1000;
  const std::uint32_t hz = kFrequency[s.version - 1][s.frequencyIndex];
  // Bytes per frame are (numerator / hz + padding) slots.
  const std::uint32_t slot = s.layer == 1 ? 4 : 1;
  const std::uint32_t numerator =
      s.layer == 1 ? 12 * rate : (s.layer == 3 && s.version != Mpeg1 ? 72 * rate : 144 * rate);

  const std::uint8_t versionBits = s.version == Mpeg1 ? 0xF8 : s.version == Mpeg2 ? 0xF0 : 0xE0;
  const std::uint8_t b1 = static_cast<std::uint8_t>(versionBits | ((4 - s.layer) << 1) | 1);
  Bytes out;
  std::uint32_t owed = 0;
  for (int i = 0; i < s.frames; ++i) {
    owed += numerator % hz;
    const std::uint32_t padding = owed >= hz ? 1 : 0;
    if (padding != 0) owed -= hz;
    const std::uint32_t size = (numerator / hz + padding) * slot;
    const std::uint8_t b2 =
        static_cast<std::uint8_t>((s.rateIndex << 4) | (s.frequencyIndex << 2) | (padding << 1));
    out.push_back(0xFF);
    out.push_back(b1);
    out.push_back(b2);
    out.push_back(s.mode);
    // Payload without 0xFF bytes, so no false sync hides inside a frame.
    for (std::uint32_t j = 4; j < size; ++j) {
      out.push_back(
          static_cast<std::uint8_t>((j * 37 + static_cast<std::uint32_t>(i) * 11) & 0x7F));
    }
  }
  return out;
}

// A 128-byte trailing "TAG" block.
Bytes trailingTag(const char* title) {
  Bytes out;
  appendText(out, "TAG");
  appendText(out, title);
  out.resize(127, 0);
  out.push_back(12);  // genre
  return out;
}

// The "fmt " chunk of MPEG audio in RIFF: the extended wave format for format 0x55.
Bytes mpegFormat(const Stream& s, const Bytes& audio) {
  const std::uint32_t hz = kFrequency[s.version - 1][s.frequencyIndex];
  const std::uint16_t channels = (s.mode >> 6) == 3 ? 1 : 2;
  const std::uint32_t kbps = (s.version == Mpeg1 ? kRateMpeg1 : kRateLow)[s.layer - 1][s.rateIndex];
  Bytes out;
  appendLe16(out, 0x55);
  appendLe16(out, channels);
  appendLe32(out, hz);
  appendLe32(out, kbps * 1000 / 8);
  appendLe16(out, 1);   // block align
  appendLe16(out, 0);   // bits per sample
  appendLe16(out, 12);  // extra bytes
  appendLe16(out, 1);   // id: MPEG
  appendLe32(out, 2);   // flags: no padding information
  appendLe16(out, static_cast<std::uint16_t>(audio.size() / static_cast<std::size_t>(s.frames)));
  appendLe16(out, 1);  // frames per block
  appendLe16(out, 0);  // codec delay
  return out;
}

Bytes waveFile(const Stream& s, const Bytes& data, bool withList) {
  Bytes chunks;
  appendRiffChunk(chunks, "fmt ", mpegFormat(s, data));
  Bytes fact;
  appendLe32(fact, static_cast<std::uint32_t>(s.frames * (s.layer == 1 ? 384 : 1152)));
  appendRiffChunk(chunks, "fact", fact);
  if (withList) {
    Bytes list;
    appendText(list, "INFOINAM");
    appendLe32(list, 5);
    appendText(list, "qel!");
    list.push_back(0);  // odd: the chunk carries a pad byte
    appendRiffChunk(chunks, "LIST", list);
  }
  appendRiffChunk(chunks, "data", data);
  return riffFile("WAVE", chunks);
}

Bytes rmp3File(const Bytes& data) {
  Bytes chunks;
  appendRiffChunk(chunks, "data", data);
  return riffFile("RMP3", chunks);
}

std::vector<Sample> mpegSamples() {
  const Stream mpeg1[3] = {
      {Mpeg1, 1, 12, 0, 0x00, 4}, {Mpeg1, 2, 10, 1, 0x00, 4}, {Mpeg1, 3, 9, 0, 0x64, 6}};
  const Stream mpeg2[3] = {
      {Mpeg2, 1, 6, 0, 0xC0, 4}, {Mpeg2, 2, 8, 1, 0x04, 4}, {Mpeg2, 3, 8, 0, 0x44, 6}};
  const Stream mpeg25[3] = {
      {Mpeg25, 1, 4, 0, 0x00, 4}, {Mpeg25, 2, 4, 1, 0xC0, 4}, {Mpeg25, 3, 2, 2, 0xC4, 6}};
  const char* const ext[3] = {".mp1", ".mp2", ".mp3"};

  std::vector<Sample> out;
  for (int layer = 0; layer < 3; ++layer) {
    const std::string l = "_layer" + std::to_string(layer + 1);
    out.push_back({"mpeg1" + l + ext[layer], frames(mpeg1[layer])});
    out.push_back({"mpeg2" + l + ext[layer], frames(mpeg2[layer])});
    out.push_back({"mpeg25" + l + ext[layer], frames(mpeg25[layer])});
  }

  const Bytes l3 = frames(mpeg1[2]);
  Bytes tagged = id3v2Tag("generated MPEG-1 layer III");
  appendBytes(tagged, l3);
  appendBytes(tagged, trailingTag("generated"));
  out.push_back({"mpeg1_layer3_id3.mp3", tagged});

  Bytes footer = id3v2Tag("tag with footer", true);
  appendBytes(footer, frames(mpeg2[2]));
  out.push_back({"mpeg2_layer3_id3footer.mp3", footer});

  // Noise first, with a sync whose follower is not a frame: the first frame is at 100.
  Bytes junk(100, 0x5A);
  junk[10] = 0xFF;
  junk[11] = 0xFB;
  junk[12] = 0x90;
  junk[13] = 0x64;
  appendBytes(junk, l3);
  out.push_back({"mpeg1_layer3_junk.mp3", junk});

  out.push_back({"mpeg1_layer3.wav", waveFile(mpeg1[2], l3, false)});
  out.push_back({"mpeg1_layer2.wav", waveFile(mpeg1[1], frames(mpeg1[1]), true)});
  Bytes wavTagged = id3v2Tag("inside the data chunk");
  appendBytes(wavTagged, frames(mpeg2[2]));
  out.push_back({"mpeg2_layer3_id3.wav", waveFile(mpeg2[2], wavTagged, true)});

  out.push_back({"mpeg2_layer2.rmp", rmp3File(frames(mpeg2[1]))});
  Bytes rmpTagged = id3v2Tag("RMP3 with a tag");
  appendBytes(rmpTagged, frames(mpeg25[2]));
  out.push_back({"mpeg25_layer3_id3.rmp", rmp3File(rmpTagged)});
  return out;
}

const bool registered = registerSampleFamily("mpeg", mpegSamples);

}  // namespace
}  // namespace qel::samplegen
