/*
 * Checks how Mp3Body decodes MPEG audio headers, finds the first frame in bare, RIFF-wrapped or
 * ID3-tagged data, and steps to later frames. Small builders put the input together in memory, and
 * parse() runs it through either the constructor, which applies the strict rule, or parseBody,
 * which applies the looser one. The outcome comes back as plain values that table-driven tests
 * compare with offsets and sizes worked out by hand. Failures are compared by code and by message
 * text. Inputs are copied to buffers of their exact length, so the truncation tests depend on
 * parse() for catching reads past the end.
 */
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/mpeg.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame: the four header bytes, then `size` - 4 payload bytes that hold no 0xFF.
Bytes frame(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::size_t size) {
  // The size must be at least 4, since the header bytes are stored without a check. It need not
  // match the length that the header declares, and some tests use that to build a cut frame.
  Bytes out(size, 0x00);
  out[0] = 0xFF;
  out[1] = b1;
  out[2] = b2;
  out[3] = b3;
  // The remainder is at most 0x7E, so the payload cannot be taken for the start of a sync.
  for (std::size_t i = 4; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 0x7F);
  return out;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo: 417 bytes a frame.
Bytes frame128() { return frame(0xFB, 0x90, 0x64, 417); }
// The same at 160 kbit/s: 522 bytes.
Bytes frame160() { return frame(0xFB, 0xA0, 0x64, 522); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Without sizeField the chunk is well formed: the size is the body length, and an odd body gets a
// pad byte that the size does not count. With sizeField the declared size can disagree with the
// body, and no pad is added.
Bytes chunk(const char* id, const Bytes& body, std::optional<std::uint32_t> sizeField = {}) {
  Bytes out =
      cat({text(id), le32(sizeField.value_or(static_cast<std::uint32_t>(body.size()))), body});
  if (!sizeField && body.size() % 2 == 1) out.push_back(0);
  return out;
}

// The declared size covers the form and the chunks but not the eight bytes before them. The first
// chunk therefore starts at offset 12.
Bytes riff(const char* form, std::initializer_list<Bytes> chunks) {
  Bytes body = text(form);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return cat({text("RIFF"), le32(static_cast<std::uint32_t>(body.size())), body});
}

// A "fmt " chunk body with the given format tag.
Bytes fmtBody(std::uint16_t tag) {
  // With 30 bytes here and 8 of chunk header, a "fmt " chunk takes 38 bytes, a number the expected
  // offsets below use.
  Bytes out(30, 0);
  out[0] = static_cast<std::uint8_t>(tag);
  out[1] = static_cast<std::uint8_t>(tag >> 8);
  return out;
}

// An ID3v2 tag: header with the given size bytes and flags, then `payload` zero bytes.
Bytes id3(std::uint8_t flags, Bytes sizeBytes, std::size_t payload) {
  // Three letters, two version bytes, the flags and four size bytes make a 10-byte header. The
  // size bytes are passed in raw, so they can contradict the payload.
  Bytes out = cat({text("ID3"), Bytes{4, 0, flags}, sizeBytes});
  out.resize(out.size() + payload, 0);
  return out;
}

// Outcome of an operation: code 0 on success, else the code and the message after " - ".
struct Outcome {
  std::int32_t code = 0;
  std::string message;
};

// Only QELExceptionImpl is turned into an outcome. Another exception type passes through and fails
// the test.
template <class F>
Outcome outcome(F&& f) {
  try {
    f();
    return {};
  } catch (const QELExceptionImpl& e) {
    const std::string all = e.what();
    const auto dash = all.find(" - ");
    // Skips the three characters of the separator; a text without one is kept whole.
    return {e.code(), dash == std::string::npos ? all : all.substr(dash + 3)};
  }
}

// Builds an Mp3Body over an exactly sized heap copy, so any read past the end is caught.
struct Parsed {
  // When parsing throws, the fields below stay zero, so a test has to look at the result first.
  Outcome result;
  std::uint32_t frameOffset = 0;
  std::uint32_t size = 0;
  MpegInfo info{};
};

Parsed parse(const Bytes& bytes, bool loose = false) {
  // For empty input this is still a non-null pointer, which keeps the empty case apart from the
  // null buffer that has its own test.
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  Parsed p;
  p.result = outcome([&] {
    Mp3Body body;
    if (loose) {
      body.parseBody(copy.get(), static_cast<std::uint32_t>(bytes.size()));
    } else {
      body = Mp3Body(copy.get(), static_cast<std::uint32_t>(bytes.size()));
    }
    // The body points into the copy, which is freed when parse() returns. The pointer is therefore
    // checked here, and only plain numbers are carried out.
    EXPECT_EQ(body.frame, copy.get() + body.frameOffset);
    p.frameOffset = body.frameOffset;
    p.size = body.size;
    p.info = body.info;
  });
  return p;
}

TEST(MpegHeaderTest, DecodesVersionsLayersAndSizes) {
  struct Case {
    const char* name;
    std::uint8_t b1, b2, b3;
    std::int32_t version, layer, bitRate, frequency, frameSize, channels, pcmBytes;
  };
  const Case cases[] = {
      {"MPEG-1 III 128k", 0xFB, 0x90, 0x64, 1, 3, 128000, 44100, 417, 2, 4608},
      {"MPEG-1 III padded", 0xFB, 0x92, 0x64, 1, 3, 128000, 44100, 418, 2, 4608},
      {"MPEG-1 I 288k", 0xFF, 0x90, 0x00, 1, 1, 288000, 44100, 312, 2, 1536},
      {"MPEG-1 I padded 32k", 0xFF, 0x1A, 0xC0, 1, 1, 32000, 32000, 52, 1, 768},
      {"MPEG-1 II 160k", 0xFD, 0x90, 0x00, 1, 2, 160000, 44100, 522, 2, 4608},
      {"MPEG-1 II 384k 48k", 0xFD, 0xE4, 0xC0, 1, 2, 384000, 48000, 1152, 1, 2304},
      {"MPEG-1 III 320k 32k", 0xFB, 0xE8, 0x00, 1, 3, 320000, 32000, 1440, 2, 4608},
      {"MPEG-2 I 144k", 0xF7, 0x94, 0x00, 2, 1, 144000, 24000, 288, 2, 1536},
      {"MPEG-2 II 8k", 0xF5, 0x18, 0xC0, 2, 2, 8000, 16000, 72, 1, 2304},
      {"MPEG-2 III 80k mono", 0xF3, 0x90, 0xC4, 2, 3, 80000, 22050, 261, 1, 1152},
      {"MPEG-2 III 160k", 0xF3, 0xE4, 0x00, 2, 3, 160000, 24000, 480, 2, 2304},
      {"MPEG-2.5 I 256k", 0xE7, 0xE8, 0x00, 3, 1, 256000, 8000, 1536, 2, 1536},
      {"MPEG-2.5 II 64k", 0xE5, 0x80, 0x00, 3, 2, 64000, 11025, 835, 2, 4608},
      {"MPEG-2.5 III 8k", 0xE3, 0x18, 0xC0, 3, 3, 8000, 8000, 72, 1, 1152},
      {"MPEG-2.5 III 12k", 0xE3, 0x16, 0x00, 3, 3, 8000, 12000, 49, 2, 2304},
      {"MPEG-2.5 ignores bit 3", 0xEB, 0x14, 0x00, 3, 3, 8000, 12000, 48, 2, 2304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first byte is 0xFF in each row, so the table lists only the other three.
    const std::uint8_t bytes[4] = {0xFF, c.b1, c.b2, c.b3};
    MpegHeader h{};
    MpegInfo i{};
    ASSERT_TRUE(Mp3Body::parseHeader(bytes, h, i));
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(i.bitRate, c.bitRate);
    EXPECT_EQ(i.samplingFrequency, c.frequency);
    EXPECT_EQ(i.frameSize, c.frameSize);
    EXPECT_EQ(i.channels, c.channels);
    EXPECT_EQ(i.pcmBytesPerFrame, c.pcmBytes);
  }
}

TEST(MpegHeaderTest, DecodesEveryField) {
  // CRC present, padding and private bits set, dual channel, mode extension 3, copy, home,
  // emphasis 3.
  const std::uint8_t bytes[4] = {0xFF, 0xFA, 0x93, 0xBF};
  MpegHeader h{};
  MpegInfo i{};
  ASSERT_TRUE(Mp3Body::parseHeader(bytes, h, i));
  // The values follow the declaration order of MpegHeader, because the structs are compared as raw
  // bytes. A field added there is compared with zero until it gets a value here.
  const MpegHeader want{1, 3, 1, 9, 0, 1, 1, 2, 3, 1, 1, 3};
  EXPECT_EQ(std::memcmp(&h, &want, sizeof h), 0);
  const std::uint8_t noCrc[4] = {0xFF, 0xFB, 0x90, 0x00};
  ASSERT_TRUE(Mp3Body::parseHeader(noCrc, h, i));
  // The header bit is inverted: 0xFB has its lowest bit set and means no CRC, while 0xFA above
  // gives 1.
  EXPECT_EQ(h.protection, 0);
}

TEST(MpegHeaderTest, RefusesReservedCodes) {
  // Most rows change one part of the valid header FF FB 90 64, so a refusal can be traced to that
  // part. For example, 0x9C keeps bit rate index 9 but sets both frequency bits.
  const struct {
    const char* name;
    std::uint8_t b[4];
  } cases[] = {
      {"no sync", {0xFE, 0xFB, 0x90, 0x64}},
      {"version bits 0xD", {0xFF, 0xDB, 0x90, 0x64}},
      {"version bits 0x0", {0xFF, 0x0B, 0x90, 0x64}},
      {"layer code 0", {0xFF, 0xF9, 0x90, 0x64}},
      {"bit rate 0", {0xFF, 0xFB, 0x00, 0x64}},
      {"bit rate 15", {0xFF, 0xFB, 0xF0, 0x64}},
      {"frequency 3", {0xFF, 0xFB, 0x9C, 0x64}},
      {"MPEG-2.5 frequency 3", {0xFF, 0xE3, 0x1C, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MpegHeader h{};
    MpegInfo i{};
    EXPECT_FALSE(Mp3Body::parseHeader(c.b, h, i));
  }
}

// getMpegInfo takes fields that are already decoded, so it can be handed values such as -1 or 4
// that two header bits cannot produce. It reports them by throwing, where parseHeader returns
// false.
TEST(MpegHeaderTest, GetMpegInfoRefusesOutOfRangeHeaders) {
  const MpegHeader good{1, 3, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0};
  MpegInfo info{};
  Mp3Body::getMpegInfo(good, info);
  EXPECT_EQ(info.frameSize, 417);
  const struct {
    const char* name;
    // A pointer to member lets each row name the one field to change in a copy of the good header.
    std::int32_t MpegHeader::*field;
    std::int32_t value;
  } cases[] = {
      {"frequency index 3", &MpegHeader::samplingFrequencyIndex, 3},
      {"frequency index -1", &MpegHeader::samplingFrequencyIndex, -1},
      {"version 0", &MpegHeader::version, 0},
      {"version 4", &MpegHeader::version, 4},
      {"layer 0", &MpegHeader::layer, 0},
      {"layer 4", &MpegHeader::layer, 4},
      {"bit rate 0", &MpegHeader::bitRateIndex, 0},
      {"bit rate 15", &MpegHeader::bitRateIndex, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MpegHeader h = good;
    h.*c.field = c.value;
    const Outcome o = outcome([&] { Mp3Body::getMpegInfo(h, info); });
    EXPECT_EQ(o.code, QelError::InvalidData);
    EXPECT_EQ(o.message, "Invalid MP3 file");
  }
}

TEST(Mp3BodyTest, DefaultIsEmpty) {
  Mp3Body body;
  EXPECT_EQ(body.frame, nullptr);
  EXPECT_EQ(body.frameOffset, 0u);
  EXPECT_EQ(body.size, 0u);
  // A starting value of 7 shows that a failed search leaves the output argument untouched.
  std::uint32_t found = 7;
  EXPECT_FALSE(body.seekHeader(0, found));
  EXPECT_EQ(found, 7u);
}

TEST(Mp3BodyTest, FindsFirstFrame) {
  const Bytes three = cat({frame128(), frame128(), frame128()});
  struct Case {
    const char* name;
    Bytes bytes;
    bool loose;
    std::uint32_t offset, size;
    std::int32_t bitRate;
  };
  // The expected size runs from the first frame to the end of the audio data, so three frames give
  // 3 * 417 = 1251. A 128-byte trailer starting with "TAG" is left out of it.
  const Case cases[] = {
      {"bare", three, false, 0, 1251, 128000},
      {"garbage first", cat({Bytes{0x00, 0xFF, 0xFF, 0xFB, 0x12}, three}), false, 5, 1251, 128000},
      {"frame and next header", cat({frame128(), Bytes{0xFF, 0xFB, 0x90, 0x64}}), false, 0, 421,
       128000},
      {"four bytes", Bytes{0xFF, 0xFB, 0x90, 0x64}, false, 0, 4, 128000},
      {"four bytes, loose", Bytes{0xFF, 0xFB, 0x90, 0x64}, true, 0, 4, 128000},
      // The sync at 0 is followed by a frame of another bit rate: strict passes over it, the
      // looser rule takes it.
      {"false sync, strict", cat({frame128(), frame160(), frame160()}), false, 417, 1044, 160000},
      {"false sync, loose", cat({frame128(), frame160(), frame160()}), true, 0, 1461, 128000},
      // Every frame differs from the next: strict finds none and falls back.
      {"changing rates", cat({frame128(), frame160(), frame128(), frame160()}), false, 0, 1878,
       128000},
      {"trailing TAG", cat({three, text("TAG"), Bytes(125, 0x20)}), false, 0, 1251, 128000},
      // Exactly 128 bytes left: a "TAG" there is not a trailer.
      {"128 bytes from TAG",
       cat({text("TAG"), Bytes{0}, frame(0xE3, 0x18, 0xC0, 72), frame(0xE3, 0x18, 0xC0, 52)}),
       false, 4, 124, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.bytes, c.loose);
    ASSERT_EQ(p.result.code, 0) << p.result.message;
    EXPECT_EQ(p.frameOffset, c.offset);
    EXPECT_EQ(p.size, c.size);
    EXPECT_EQ(p.info.bitRate, c.bitRate);
  }
}

// Wrappers move the frame but not its size, which is 2 * 417 = 834 throughout. Strict and loose
// parsing must agree, since both frames have the same bit rate.
TEST(Mp3BodyTest, FindsFrameInsideContainers) {
  const Bytes frames = cat({frame128(), frame128()});
  const Bytes fmt55 = chunk("fmt ", fmtBody(0x55));
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t offset, size;
  };
  // Offsets are sums of the skipped parts: 12 for the RIFF header, 38 for "fmt ", 8 for the data
  // header. The three-byte LIST takes 8 + 3 + 1 = 12 with its pad.
  const Case cases[] = {
      {"WAVE", riff("WAVE", {fmt55, chunk("data", frames)}), 12 + 38 + 8, 834},
      {"RMP3 without fmt", riff("RMP3", {chunk("data", frames)}), 20, 834},
      {"odd chunk and pad skipped",
       riff("WAVE", {chunk("LIST", Bytes{1, 2, 3}), fmt55, chunk("data", frames)}),
       12 + 12 + 38 + 8, 834},
      {"data size cut to buffer", riff("WAVE", {chunk("data", frames, 0xFFFFFFFFu)}), 20, 834},
      {"ID3 tag", cat({id3(0, {0, 0, 0, 20}, 20), frames}), 30, 834},
      {"ID3 footer", cat({id3(0x10, {0, 0, 0, 20}, 30), frames}), 40, 834},
      {"ID3 top bits not masked", cat({id3(0, {0, 0, 0, 0x80}, 128), frames}), 138, 834},
      {"ID3 size bytes ORed", cat({id3(0, {0, 0, 1, 0x80}, 128), frames}), 138, 834},
      {"ID3 inside WAVE",
       riff("WAVE", {fmt55, chunk("data", cat({id3(0, {0, 0, 0, 6}, 6), frames}))}),
       12 + 38 + 8 + 16, 834},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool loose : {false, true}) {
      const Parsed p = parse(c.bytes, loose);
      ASSERT_EQ(p.result.code, 0) << p.result.message;
      EXPECT_EQ(p.frameOffset, c.offset);
      EXPECT_EQ(p.size, c.size);
    }
  }
}

TEST(Mp3BodyTest, ReportsErrors) {
  const Bytes frames = cat({frame128(), frame128()});
  const Bytes fmt55 = chunk("fmt ", fmtBody(0x55));
  // The message tells which stage refused the data: the frame search, the format tag, the chunk
  // walk or the ID3 tag.
  const char* const mp3 = "Invalid MP3 file";
  const char* const waveMp3 = "Invalid Wave/MP3 file";
  const char* const wave = "Invalid WAVE file";
  const char* const tag = "Invalid ID3v2 tag";
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // A single complete frame is not enough, because the header after it is what confirms the sync;
  // four spare bytes that form a matching header would do. An ID3 size of {0, 0, 8, 0} means 8 <<
  // 7 = 1024 bytes, more than the 854 that follow the tag header.
  const Case cases[] = {
      {"empty", {}, mp3},
      {"three bytes", Bytes{0xFF, 0xFB, 0x90}, mp3},
      {"four bytes not a header", Bytes{0xFF, 0xFB, 0x9C, 0x64}, mp3},
      {"no sync", Bytes(2000, 0x11), mp3},
      {"lone frame", frame128(), mp3},
      {"frame and short tail", cat({frame128(), Bytes{0xFF, 0xFB, 0x90}}), mp3},
      {"next header differs in layer", cat({frame128(), frame(0xFD, 0x90, 0x00, 522)}), mp3},
      {"form AVI", riff("AVI ", {chunk("data", frames)}), mp3},
      {"fmt tag 1", riff("WAVE", {chunk("fmt ", fmtBody(1)), chunk("data", frames)}), waveMp3},
      {"fmt of one byte", riff("WAVE", {chunk("fmt ", Bytes{0x55}), chunk("data", frames)}),
       waveMp3},
      {"fmt cut after one byte", cat({riff("WAVE", {}), text("fmt "), le32(16), Bytes{0x55}}),
       waveMp3},
      {"no data chunk", riff("WAVE", {fmt55}), wave},
      {"only a chunk header", riff("WAVE", {chunk("data", {}, 0)}), wave},
      {"data below 8 bytes", riff("WAVE", {fmt55, chunk("data", Bytes(7, 0))}), wave},
      {"chunk runs past the end",
       riff("WAVE", {chunk("LIST", Bytes(4, 0), 5000), chunk("data", frames)}), wave},
      {"chunk size near 4 GiB",
       riff("WAVE", {chunk("LIST", Bytes(4, 0), 0xFFFFFFFFu), chunk("data", frames)}), wave},
      // In 32 bits, 12 + 8 + 0xFFFFFFF8 wraps back to 12: the walk would never end.
      {"chunk size wrapping to start",
       riff("WAVE", {chunk("LIST", Bytes(4, 0), 0xFFFFFFF8u), chunk("data", frames)}), wave},
      {"fmt size near 4 GiB",
       riff("WAVE", {chunk("fmt ", fmtBody(0x55), 0xFFFFFFF0u), chunk("data", frames)}), wave},
      {"ID3 longer than the data", cat({id3(0, {0, 0, 8, 0}, 20), frames}), tag},
      {"ID3 size all ones", cat({id3(0x10, {0xFF, 0xFF, 0xFF, 0xFF}, 0), frames}), tag},
      {"ID3 in data chunk too long",
       riff("WAVE", {chunk("data", cat({id3(0, {0, 0, 0x7F, 0}, 0), frames}))}), tag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The looser rule relaxes only the comparison between neighbouring frames, so these inputs
    // must fail with the same text under both.
    for (bool loose : {false, true}) {
      const Parsed p = parse(c.bytes, loose);
      EXPECT_EQ(p.result.code, QelError::InvalidData);
      EXPECT_EQ(p.result.message, c.message);
    }
  }
}

TEST(Mp3BodyTest, NullBufferIsNoMp3File) {
  // Like the other parsers' null input: the code and text, never a fault.
  for (const std::uint32_t size : {0u, 4u, 4096u}) {
    SCOPED_TRACE(size);
    const Outcome strict = outcome([&] { Mp3Body body(nullptr, size); });
    EXPECT_EQ(strict.code, QelError::InvalidData);
    EXPECT_EQ(strict.message, "Invalid MP3 file");
    const Outcome loose = outcome([&] {
      Mp3Body body;
      body.parseBody(nullptr, size);
    });
    EXPECT_EQ(loose.code, QelError::InvalidData);
    EXPECT_EQ(loose.message, "Invalid MP3 file");
  }
}

// Every prefix of small wrapped files either parses or fails with code 14; run under ASan,
// this also shows that nothing past the end is read.
TEST(Mp3BodyTest, EveryTruncationFailsCleanly) {
  // The header declares 8 kbit/s at 8 kHz, which makes frames of only 72 bytes and keeps the
  // number of prefixes low.
  const Bytes small = cat({frame(0xE3, 0x18, 0xC0, 72), frame(0xE3, 0x18, 0xC0, 72)});
  const Bytes files[] = {
      riff("WAVE", {chunk("fmt ", fmtBody(0x55)),
                    chunk("data", cat({id3(0x10, {0, 0, 0, 4}, 14), small}))}),
      riff("RMP3", {chunk("LIST", Bytes{9}), chunk("data", small)}),
      cat({id3(0, {0, 0, 0, 3}, 3), small, text("TAG"), Bytes(125, 0)}),
  };
  for (const Bytes& file : files) {
    // The full length is included, so the uncut file is parsed too. The sizes in chunk and tag
    // headers still describe the whole file and exceed what a shorter prefix holds.
    for (std::size_t length = 0; length <= file.size(); ++length) {
      SCOPED_TRACE(length);
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      for (bool loose : {false, true}) {
        const Parsed p = parse(prefix, loose);
        if (p.result.code != 0) {
          EXPECT_EQ(p.result.code, QelError::InvalidData);
        } else {
          // The sum is formed in 64 bits, because a 32-bit one could wrap and let a wrong offset
          // pass.
          EXPECT_LE(std::uint64_t{p.frameOffset} + p.size, length);
        }
      }
    }
  }
}

TEST(Mp3BodyTest, SeekHeaderFindsNextFrameStart) {
  const Bytes bytes = cat({frame128(), frame128(), frame128()});
  const Mp3Body parsed(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  struct Case {
    std::uint32_t start;
    bool found;
    std::uint32_t at;
  };
  // The frames start at 0, 417 and 834. A search from a frame's own offset returns that frame, and
  // one from a byte later returns the next. The largest start value checks that adding to it does
  // not wrap round to the beginning.
  const Case cases[] = {
      {0, true, 0},     {1, true, 417},
      {417, true, 417}, {418, true, 834},  // the last frame ends exactly at the end of the data
      {835, false, 0},  {1251 - 4, false, 0},
      {1251, false, 0}, {0xFFFFFFFFu, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // seekHeader may update info, so each case starts from a new copy of the parsed body.
    Mp3Body body = parsed;
    std::uint32_t found = 12345;
    EXPECT_EQ(body.seekHeader(c.start, found), c.found);
    if (c.found) {
      EXPECT_EQ(found, c.at);
      EXPECT_EQ(body.info.frameSize, 417);
    }
    // Seeking reports a position only through its argument; the body keeps describing the first
    // frame and the full range.
    EXPECT_EQ(body.frame, parsed.frame);
    EXPECT_EQ(body.size, parsed.size);
  }
}

TEST(Mp3BodyTest, SeekHeaderNeedsAFollowingHeaderOrTheEnd) {
  // The second frame is followed by a zero byte, and the sync after that claims more bytes
  // than are left: neither is a frame start.
  const Bytes bytes = cat({frame128(), frame128(), Bytes{0x00}, frame(0xFB, 0x90, 0x64, 60)});
  Mp3Body body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::uint32_t found = 1;
  EXPECT_TRUE(body.seekHeader(0, found));
  EXPECT_EQ(found, 0u);
  // Starting at 1 rules out the first frame, the only one here with a valid header right behind
  // it.
  EXPECT_FALSE(body.seekHeader(1, found));
}

}  // namespace
