/*
 * Tests the 96-byte OVP header both through its accessors and as raw bytes. setOv3Param turns a
 * record from Ov3::getParam into a codec id, three packed codec bytes and a tag, and getOv3Param
 * builds a record back from the id and codec bytes. bytesOf shows what is really stored, so a
 * mistake made alike in writing and reading still comes out. Other tests fill the fields by hand
 * to reach headers that must be refused.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <new>

#include <qelutils/ovp.h>

#include "codec/header_test_util.h"

namespace {

using qel::test::expectQelError;

// Copies the stored bytes so that tests can pin offsets: codec id at 0, codec info at 1 to 3,
// total SF at 4 to 7, KBX version at 16 to 19, tag at 64 to 67.
std::array<std::uint8_t, 96> bytesOf(const Ovp::Header& h) {
  std::array<std::uint8_t, 96> out{};
  std::memcpy(out.data(), static_cast<const void*>(&h), 96);
  return out;
}

TEST(OvpHeaderTest, ConstructorZeroesAllBytes) {
  alignas(Ovp::Header) std::uint8_t storage[96];
  // The 0xAA fill proves that the zeros come from the constructor: without parentheses, the
  // new-expression below adds no zeroing of its own.
  std::memset(storage, 0xAA, sizeof storage);
  auto* h = new (storage) Ovp::Header;
  for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(storage[i], 0) << "byte " << i;
  EXPECT_FALSE(h->verify());
  // Sampling code 0 would be refused too; the message shows that the frame length is judged first.
  expectQelError([&] { h->getOv3Param(); }, 14, "OVP/OV3: invalid frameLength: 0\n");
}

TEST(OvpHeaderTest, WritesAndReadsCodecRecords) {
  struct Case {
    std::int32_t mode;
    std::array<std::uint8_t, 4> codec;  // codec id and codec info
    const char* tag;
    std::int32_t readMode;
    std::uint32_t channelMode;
  };
  // First row traced: bit 1 of 0x02 is joint, hence channelMode 1; the top three bits of 0x20 are
  // sampling code 1, read back as 44100; 0x18 is frame length 24.
  const Case cases[] = {
      {2, {0, 0x02, 0x20, 0x18}, "O3D ", 2, 1},   {4, {0, 0x00, 0x20, 0x26}, "O3D ", 4, 0},
      {5, {0, 0x00, 0x20, 0x30}, "O3D ", 5, 0},   {18, {1, 0x00, 0x28, 0x5C}, "OVX ", 18, 2},
      {10, {1, 0x00, 0x28, 0x17}, "OVX ", 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Ovp::Header h;
    h.setOv3Param(Ov3::getParam(c.mode));
    const auto b = bytesOf(h);
    EXPECT_EQ(0, std::memcmp(b.data(), c.codec.data(), 4));
    EXPECT_EQ(0, std::memcmp(b.data() + 64, c.tag, 4));
    for (std::size_t i = 4; i < 96; ++i) {
      if (i < 64 || i >= 68) {
        EXPECT_EQ(b[i], 0) << "byte " << i;
      }
    }
    EXPECT_TRUE(h.verify());
    const Ov3::Param p = h.getOv3Param();
    EXPECT_EQ(p.mode, c.readMode);
    EXPECT_EQ(p.channelMode, c.channelMode);
    EXPECT_EQ(p.samplingFrequency, 44100u);
  }
}

TEST(OvpHeaderTest, OnlyTheCodecIdDecides) {
  Ovp::Header h;
  h.setOv3Param(Ov3::getParam(18));
  // The tag now names the other codec while the codec id stays 1, and mode 18 is still read.
  // Further down, an unknown tag fails verify() but does not stop getOv3Param().
  std::memcpy(h.tag, "O3D ", 4);
  EXPECT_EQ(h.getOv3Param().mode, 18);
  std::memcpy(h.tag, "XXXX", 4);
  EXPECT_FALSE(h.verify());
  EXPECT_EQ(h.getOv3Param().mode, 18);
}

TEST(OvpHeaderTest, Ov3EmphasisAndJointAreRead) {
  Ovp::Header h;
  h.audio.codecId = 0;
  Ovp::setOv3CodecInfo(h.audio.codecInfo, 0, 1, 1, 48);  // 384 bytes, emphasis, no joint
  const Ov3::Param p = h.getOv3Param();
  EXPECT_EQ(p.mode, 5);
  EXPECT_TRUE(p.emphasis);
  EXPECT_EQ(p.channelMode, 0u);
}

TEST(OvpHeaderTest, SetRefusals) {
  Ov3::Param slow = Ov3::getParam(0);
  Ov3::Param at48k = Ov3::getParam(5);
  at48k.samplingFrequency = 48000;
  struct Case {
    const char* name;
    Ov3::Param p;
    const char* text;
    std::uint8_t codecId;
  };
  const Case cases[] = {
      {"33000 bit/s", slow, "Ovp::Header: invalid bitrate: 33000", 0},
      {"48000 Hz", at48k, "Ovp::Header: invalid sampling frequency: 48000", 0},
      {"LPCM", Ov3::getParam(16), "Ovp::AudioHeader::set: invalid content type: 4", 0},
      {"lossless", Ov3::getParam(22), "Ovp::AudioHeader::set: invalid content type: 6", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ovp::Header h;
    // Start from a filled header with a nonzero counter, or the zero check after the refusal would
    // prove nothing.
    h.setOv3Param(Ov3::getParam(18));
    h.audio.setTotalSF(7);
    expectQelError([&] { h.setOv3Param(c.p); }, 14, c.text);
    // The header was zeroed before the record was refused.
    for (std::uint8_t byte : bytesOf(h)) EXPECT_EQ(byte, 0);
  }
}

TEST(OvpHeaderTest, GetRefusals) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> codec;
    std::int32_t code;
    const char* text;
  };
  // Messages quote the stored field, not bytes or hertz: 0x19 is frame length 25, and the top
  // three bits of 0x40 and 0xE8 are sampling codes 2 and 7.
  const Case cases[] = {
      {"OV3 frame length with no mode",
       {0, 0x02, 0x20, 0x19},
       14,
       "OVP/OV3: invalid frameLength: 25\n"},
      {"OV3 at 48000 Hz", {0, 0x00, 0x40, 0x30}, 14, "OVP/OV3: invalid sampling-frequency: 2\n"},
      {"OV3 with code 0", {0, 0x00, 0x00, 0x30}, 14, "OVP/OV3: invalid sampling-frequency: 0\n"},
      {"codec id 2", {2, 0x00, 0x28, 0x17}, 14, "OVP: invalid codec-id: 2\n"},
      {"codec id 255", {255, 0, 0, 0}, 14, "OVP: invalid codec-id: 255\n"},
      {"OVX sampling code 7", {1, 0x00, 0xE8, 0x17}, 12, "OVX: invalid codecInfo: 0xe817"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ovp::Header h;
    h.audio.codecId = c.codec[0];
    std::memcpy(h.audio.codecInfo, c.codec.data() + 1, 3);
    expectQelError([&] { h.getOv3Param(); }, c.code, c.text);
  }
}

TEST(OvpHeaderTest, CountersAreBigEndianInPlace) {
  Ovp::Header h;
  h.audio.setTotalSF(0x01020304);
  h.secure.setKbxVersion(0xA0B0C0D0);
  const auto b = bytesOf(h);
  EXPECT_EQ((std::array<std::uint8_t, 4>{b[4], b[5], b[6], b[7]}),
            (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ((std::array<std::uint8_t, 4>{b[16], b[17], b[18], b[19]}),
            (std::array<std::uint8_t, 4>{0xA0, 0xB0, 0xC0, 0xD0}));
  EXPECT_EQ(h.audio.getTotalSF(), 0x01020304u);
  EXPECT_EQ(h.secure.getKbxVersion(), 0xA0B0C0D0u);
  Ovp::Header copy;
  copy = h;
  EXPECT_EQ(bytesOf(copy), b);
}

TEST(OvpHeaderTest, CodecInfoPacking) {
  std::uint8_t out[3];
  // Arguments are neither masked nor tested: only the low 8 bits of each byte are kept.
  Ovp::setOv3CodecInfo(out, 5, 0, 9, 0x3FF);
  EXPECT_EQ(out[0], 2);
  // Code 9 shifted left by 5 is 0x120, of which 0x20 fits the byte; the top two bits of 0x3FF add
  // 3.
  EXPECT_EQ(out[1], 0x23);
  EXPECT_EQ(out[2], 0xFF);
  std::uint32_t joint = 9, emphasis = 9, code = 9, frame = 9;
  // 0x3E is 001 111 10 in binary: code 1, three ignored bits, then the high frame bits, giving
  // 0x200 + 0x12.
  const std::uint8_t in[3] = {0x03, 0x3E, 0x12};
  Ovp::getOv3CodecInfo(in, joint, emphasis, code, frame);
  EXPECT_EQ(joint, 1u);
  EXPECT_EQ(emphasis, 1u);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(frame, 0x212u);
  std::uint32_t channel = 9;
  // For OVX the first byte does not affect the results, and the middle bits count: 0x2A is 001 010
  // 10, so code 1, channel 2 and frame 0x200 + 0x5C.
  const std::uint8_t ovx[3] = {0xFF, 0x2A, 0x5C};
  Ovp::getOvxCodecInfo(ovx, code, channel, frame);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(channel, 2u);
  EXPECT_EQ(frame, 0x25Cu);
}

TEST(OvpHeaderTest, EmptyTag) {
  const std::uint8_t expected[32] = {0x49, 0x44, 0x33, 0x04, 0, 0, 0, 0, 0, 0x16, 0x54,
                                     0x49, 0x54, 0x32, 0,    0, 0, 2, 0, 0, 0,    0};
  // A mismatch must end the test here, because the comparison below reads 32 bytes from both
  // arrays.
  ASSERT_EQ(Ovp::emptyId3TagSize, 32u);
  EXPECT_EQ(0, std::memcmp(Ovp::emptyId3Tag, expected, 32));
  EXPECT_EQ(Ovp::getId3TagSize(Ovp::emptyId3Tag), 32u);
}

}  // namespace
