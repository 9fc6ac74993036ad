/*
 * Builds small wave files in memory, well-formed or damaged, and checks what Ov3::parseHeader
 * returns or throws for them. makeWave turns a WaveLayout into bytes, and parse hands those to the
 * parser and returns the filled record. Tests of accepted files compare the record's fields, while
 * the others wrap parse in expectQelError, with code 14 for content that is refused and 28 for
 * data that ends too soon. Stated sizes and the bytes really written are separate settings, so a
 * file can claim more than it holds.
 */
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include <qelutils/waveov3.h>

#include "src/base/endian.h"

#include "codec/header_test_util.h"

namespace {

using qel::detail::le::store16;
using qel::detail::le::store32;
using qel::test::expectQelError;

// The defaults make a file that parses: 12 bytes of RIFF head, 8 + 32 of format chunk, 8 of data
// header and 16 of audio, 76 in all. Cases name just the fields they change, and C++ wants such
// designators in declaration order, so reordering the fields breaks them.
struct WaveLayout {
  std::uint16_t formatTag = 0x0270;
  std::uint16_t blockAlign = 384;
  std::uint32_t frameField = 0;  // the 32-bit frame size at body offset 20
  // The pair goes to body offsets 24 and 26. The tests expect 0 0 and 1 1 to be taken, and 1 0, 0
  // 1 and 2 2 to be refused.
  std::uint16_t joint = 0;
  std::uint16_t jointAgain = 0;
  std::uint32_t fmtSize = 32;       // stated size of the format chunk
  std::uint32_t fmtBodyBytes = 32;  // bytes of format body actually written
  const char* between = nullptr;    // a chunk id put between "fmt " and "data"
  std::uint32_t dataSize = 1024;    // stated size of the data chunk
  std::uint32_t dataBytes = 16;     // audio bytes actually written
};

void put(std::vector<std::uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  // The pointer is taken after the resize, which may have moved the buffer.
  store32(b.data() + b.size() - 4, v);
}

std::vector<std::uint8_t> makeWave(const WaveLayout& s) {
  std::vector<std::uint8_t> b;
  put(b, "RIFF");
  put32(b, 0);
  put(b, "WAVE");
  put(b, "fmt ");
  put32(b, s.fmtSize);
  // The stores below end at offset 28, so the body starts with at least 32 bytes even when a
  // shorter one is asked for, and is cut to the wanted length after them.
  std::vector<std::uint8_t> body(s.fmtBodyBytes < 32 ? 32 : s.fmtBodyBytes, 0);
  store16(body.data(), s.formatTag);
  store16(body.data() + 2, 2);
  store32(body.data() + 4, 44100);
  store16(body.data() + 12, s.blockAlign);
  store32(body.data() + 20, s.frameField);
  store16(body.data() + 24, s.joint);
  store16(body.data() + 26, s.jointAgain);
  body.resize(s.fmtBodyBytes);
  b.insert(b.end(), body.begin(), body.end());
  if (s.between != nullptr) {
    put(b, s.between);
    put32(b, 4);
    put32(b, 0);
  }
  put(b, "data");
  put32(b, s.dataSize);
  b.resize(b.size() + s.dataBytes, 0x5A);
  return b;
}

// A refusal passes through as the parser's exception, so a caller gets a record only for an
// accepted file.
WaveOv3Info parse(const std::vector<std::uint8_t>& b) {
  WaveOv3Info info{};
  Ov3::parseHeader(b.data(), static_cast<std::uint32_t>(b.size()), info);
  return info;
}

// The frame size selects the mode and bit rate, and the file's joint pair then decides
// channelMode. Block align 192 gives mode 2 and 66000 with either pair, while channelMode is 0 for
// 0 0 and 1 for 1 1.
TEST(WaveOv3Test, ModeAndJointStereo) {
  struct Case {
    const char* name;
    WaveLayout layout;
    std::int32_t mode;
    std::uint32_t bitRate, suSize, channelMode;
  };
  const Case cases[] = {
      {"block align 384, joint 0 0", {.blockAlign = 384}, 5, 132000, 384, 0},
      {"block align 192, joint 1 1",
       {.blockAlign = 192, .joint = 1, .jointAgain = 1},
       2,
       66000,
       192,
       1},
      {"block align 192, joint 0 0 replaces the table's 1", {.blockAlign = 192}, 2, 66000, 192, 0},
      {"block align 384, joint 1 1 replaces the table's 0",
       {.blockAlign = 384, .joint = 1, .jointAgain = 1},
       5,
       132000,
       384,
       1},
      {"0x0702 takes the 32-bit field and ignores block align",
       {.formatTag = 0x0702, .blockAlign = 384, .frameField = 96},
       0,
       33000,
       96,
       0},
      {"0x0702 frame 512",
       {.formatTag = 0x0702, .blockAlign = 0, .frameField = 512},
       7,
       176000,
       512,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveOv3Info info = parse(makeWave(c.layout));
    EXPECT_EQ(info.mode, c.mode);
    EXPECT_EQ(info.bitRate, c.bitRate);
    EXPECT_EQ(info.suSize, c.suSize);
    EXPECT_EQ(info.channelMode, c.channelMode);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.emphasis, 0u);
    EXPECT_EQ(info.dataOffset, 60u);
    EXPECT_EQ(info.dataSize, 1024u);
  }
}

TEST(WaveOv3Test, DataPositionAndStatedSize) {
  // A longer format chunk moves the data; the stated data size is returned even past the end.
  const WaveOv3Info longer = parse(makeWave({.fmtSize = 34, .fmtBodyBytes = 34}));
  // 12 + 8 + 34 + 8 = 62: RIFF head, format chunk header, format body and data header.
  EXPECT_EQ(longer.dataOffset, 62u);
  const WaveOv3Info past = parse(makeWave({.dataSize = 0xFFFFFFFF, .dataBytes = 0}));
  EXPECT_EQ(past.dataOffset, 60u);
  EXPECT_EQ(past.dataSize, 0xFFFFFFFFu);
}

TEST(WaveOv3Test, Refusals) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int32_t code;
    const char* text;
  };
  // Overwrites one four-byte id in an otherwise valid file, so that id alone can cause the
  // refusal.
  auto patched = [](std::size_t at, const char* id) {
    auto b = makeWave({});
    std::memcpy(b.data() + at, id, 4);
    return b;
  };
  // Tag 1 with a huge format size must give 14, not 28, which pins the order of the two checks.
  // The format body starts at offset 20, so a size of 32 + 8 + 16 + 1 = 57 ends at 77, one past
  // the 76-byte file. The last case writes no audio on purpose: its 44 bytes end before offset 52,
  // where a 32-byte body would end, while 16 audio bytes would make it 60 and hide the shortage.
  const Case cases[] = {
      {"RIFF id", patched(0, "RIFX"), 14, "Invalid wave-ov3 file"},
      {"form type", patched(8, "AVI "), 14, "Invalid wave-ov3 file"},
      {"fmt id", patched(12, "fmt\0"), 14, "Invalid wave-ov3 file"},
      {"data id", patched(52, "DATA"), 14, "Invalid wave-ov3 file"},
      {"format tag 1", makeWave({.formatTag = 1}), 14, "Invalid wave-ov3 file"},
      {"format tag is checked before the chunk is skipped",
       makeWave({.formatTag = 1, .fmtSize = 0xFFFFFFFF}), 14, "Invalid wave-ov3 file"},
      {"fact chunk between", makeWave({.between = "fact"}), 14, "Invalid wave-ov3 file"},
      {"LIST chunk between", makeWave({.between = "LIST"}), 14, "Invalid wave-ov3 file"},
      {"OVX frame size", makeWave({.formatTag = 0x0702, .frameField = 1488}), 14,
       "wave-ov3: not supported mode"},
      {"frame size 0", makeWave({.blockAlign = 0}), 14, "wave-ov3: not supported mode"},
      {"frame size 4 GiB - 1", makeWave({.formatTag = 0x0702, .frameField = 0xFFFFFFFF}), 14,
       "wave-ov3: not supported mode"},
      {"joint 1 0", makeWave({.joint = 1, .jointAgain = 0}), 14, "wave-ov3: not supported joint"},
      {"joint 0 1", makeWave({.joint = 0, .jointAgain = 1}), 14, "wave-ov3: not supported joint"},
      {"joint 2 2", makeWave({.joint = 2, .jointAgain = 2}), 14, "wave-ov3: not supported joint"},
      {"format size near 4 GiB", makeWave({.fmtSize = 0xFFFFFFFF}), 28, "wave-ov3: short data"},
      {"format size just past the end", makeWave({.fmtSize = 32 + 8 + 16 + 1}), 28,
       "wave-ov3: short data"},
      {"format size 4 GiB - 8 (wraps a 32-bit cursor back onto the data header)",
       makeWave({.fmtSize = 0xFFFFFFF8}), 28, "wave-ov3: short data"},
      {"format body short of 32 bytes",
       makeWave({.fmtSize = 16, .fmtBodyBytes = 16, .dataBytes = 0}), 28, "wave-ov3: short data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectQelError([&] { parse(c.bytes); }, c.code, c.text);
  }
}

TEST(WaveOv3Test, TruncationAtEveryLength) {
  const auto whole = makeWave({.dataBytes = 0});
  ASSERT_EQ(whole.size(), 60u);
  // Each length from 0 to 59 must be reported as short data, wherever the cut falls within an id,
  // a size or the format body.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    // A copy of exactly `length` bytes, so a read past it is seen by the sanitizers.
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + length);
    expectQelError([&] { parse(cut); }, 28, "wave-ov3: short data");
  }
  // The 60 bytes of headers are enough by themselves, although the data chunk states 1024 bytes
  // and none follow.
  EXPECT_EQ(parse(whole).dataOffset, 60u);
}

}  // namespace
