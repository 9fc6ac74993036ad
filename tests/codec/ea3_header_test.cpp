/*
 * Pins down the 96-byte EA3 header both as raw bytes at fixed offsets and as a translation to and
 * from Ov3::Param. For reading, withCodec() patches codec and core bytes straight into a reset
 * header, paramOf() turns them into a record, and expectSameParam() or expectQelError() judges the
 * outcome. For writing, a record from Ov3::getParam() goes through setOv3Param() and the stored
 * bytes are read back with bytesAt(). The round-trip test joins both directions. Tests share no
 * state, since each builds its own headers, so their order does not matter.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <qelutils/codec.h>
#include <qelutils/ea3.h>
#include <qelutils/exception.h>

#include "codec/header_test_util.h"

namespace {

using Ea3::Header;
using Bytes4 = std::array<std::uint8_t, 4>;
using qel::test::expectQelError;
using qel::test::expectSameParam;

// reset() writes all 96 bytes, as the first test proves with a pre-filled header, so no test
// depends on what a newly made Header holds.
Header freshHeader() {
  Header h;
  h.reset();
  return h;
}

// A reset header whose bytes 32-35 and 48-51 are the given ones.
Header withCodec(Bytes4 codec, Bytes4 core = {}) {
  Header h = freshHeader();
  // Byte 32 is the codec id and 33-35 its info bytes. Copying them in raw bypasses setOv3Param(),
  // so a test can build headers the setter would refuse or never write. A core left at its default
  // of zeros reads as codec id 0, OV3, with frame length 0.
  std::memcpy(h.data() + 32, codec.data(), 4);
  std::memcpy(h.data() + 48, core.data(), 4);
  return h;
}

// Reads the stored bytes rather than going through a getter, so byte order is checked too. The
// offset is not checked: it must be at most 92 to stay inside the header.
Bytes4 bytesAt(const Header& h, std::size_t offset) {
  Bytes4 out;
  std::memcpy(out.data(), h.data() + offset, 4);
  return out;
}

// Starts from a new record and lets exceptions from getOv3Param() through, which the error tests
// rely on. Tests about values kept from a caller's record must call getOv3Param() themselves.
Ov3::Param paramOf(const Header& h) {
  Ov3::Param p;
  h.getOv3Param(p);
  return p;
}

TEST(Ea3HeaderTest, ResetWritesTheEmptyHeader) {
  Header h;
  // Fill with a non-zero pattern first, so that any byte reset() skipped would differ from the
  // expected zeros.
  std::memset(h.data(), 0xAB, sizeof(Header));
  h.reset();
  std::array<std::uint8_t, 96> expected{};
  // Magic, version 1, then two big-endian 16-bit values: the header size 0x0060 = 96 and the
  // encryption id 0x0001.
  const std::uint8_t start[] = {'E', 'A', '3', 0x01, 0x00, 0x60, 0x00, 0x01};
  std::memcpy(expected.data(), start, sizeof(start));
  EXPECT_EQ(std::memcmp(h.data(), expected.data(), 96), 0);

  EXPECT_TRUE(h.verify());
  EXPECT_TRUE(h.canRead());
  EXPECT_TRUE(h.isEncrypted());
  EXPECT_FALSE(h.isPlain());
  EXPECT_EQ(h.getEid(), Header::EID_0001);
  EXPECT_EQ(h.getCodecId(), Header::CODEC_OV3);
  // A header can verify and still not be playable: the zero codec bytes read as OV3 with frame
  // length 0, which no OV3 mode has.
  EXPECT_FALSE(h.canPlay());
  EXPECT_FALSE(h.canConvert());
  expectQelError([&] { paramOf(h); }, QelError::InvalidData, "OVP/OV3: invalid frameLength: 0");
}

// canRead() depends on the magic, while verify() also wants the size field to be 0x0060. A size of
// 0x0160 (352) or 0x0061 (97) therefore fails verify() but still leaves the header readable.
TEST(Ea3HeaderTest, VerifyLooksAtMagicAndSizeOnly) {
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    bool verify;
    bool canRead;
  };
  const Case cases[] = {
      {"version ignored", 3, 0x7F, true, true},        {"lower-case magic", 0, 'e', false, false},
      {"magic last byte", 2, '4', false, false},       {"size high byte", 4, 0x01, false, true},
      {"size low byte", 5, 0x61, false, true},         {"eid ignored", 6, 0x12, true, true},
      {"trailing byte ignored", 95, 0xFF, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = freshHeader();
    // One byte changes per case, so a failure points at a single field.
    h.data()[c.offset] = c.value;
    EXPECT_EQ(h.verify(), c.verify);
    EXPECT_EQ(h.canRead(), c.canRead);
  }
}

// Two independent questions are asked of the id. Of the ids tried, 0xFF80 and 0xFFFF are plain and
// the others count as encrypted, even unknown ones such as 0x1234. Only a known id lets canPlay()
// and canConvert() succeed, whether it is plain or not.
TEST(Ea3HeaderTest, EncryptionIds) {
  struct Case {
    std::uint32_t eid;
    bool plain;
    bool known;
  };
  const Case cases[] = {{0x0001, false, true}, {0x0080, false, true}, {0xFF80, true, true},
                        {0xFFFE, false, true}, {0xFFFF, true, true},  {0x1234, false, false},
                        {0x0000, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eid);
    // The codec info has to pass on its own, so that the results below depend on the encryption id
    // alone.
    Header h = withCodec({0x00, 0x00, 0x20, 0x30});  // accepted OV3 info
    h.setEid(static_cast<Header::Eid>(c.eid));
    EXPECT_EQ(h.getEid(), c.eid);
    EXPECT_EQ(h.isPlain(), c.plain);
    EXPECT_EQ(h.isEncrypted(), !c.plain);
    EXPECT_EQ(h.canPlay(), c.known);
    EXPECT_EQ(h.canConvert(), c.known);
  }
  Header h = freshHeader();
  h.setEid(static_cast<Header::Eid>(0x1234FFFEu));  // only the low 16 bits are stored
  // Stored high byte first: 0x1234FFFE is cut to 0xFFFE and becomes FF, then FE.
  EXPECT_EQ(h.eid[0], 0xFF);
  EXPECT_EQ(h.eid[1], 0xFE);
}

// Bytes 8-31 have two readings. A 20-byte content id sits at 12-31 and needs zeros at 8-11; an
// 8-byte tcid sits at 24-31 and needs a fixed 16-byte prefix at 8-23.
TEST(Ea3HeaderTest, ContentIdAndTcid) {
  Header h = freshHeader();
  std::uint8_t cid[20];
  // Values 0xC0 to 0xD3 are all different, so a copy shifted by even one byte would be caught.
  for (int i = 0; i < 20; ++i) cid[i] = static_cast<std::uint8_t>(0xC0 + i);
  h.setQelcid(cid);
  std::uint8_t out[20] = {};
  ASSERT_TRUE(h.getQelcid(out));
  EXPECT_EQ(std::memcmp(out, cid, 20), 0);
  EXPECT_EQ(std::memcmp(h.data() + 12, cid, 20), 0);
  // Each of the four bytes before the id is made non-zero in turn, and any one of them is enough
  // for getQelcid() to refuse.
  for (int i = 8; i < 12; ++i) {
    Header other = h;
    other.data()[i] = 1;
    EXPECT_FALSE(other.getQelcid(out)) << i;
  }
  // setQelcid clears bytes 8-11 again.
  h.data()[9] = 0x55;
  h.setQelcid(cid);
  EXPECT_TRUE(h.getQelcid(out));

  const std::uint8_t prefix[16] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x0F, 0x51, 0x00,
                                   0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::uint8_t tcid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Header t = freshHeader();
  std::memcpy(t.data() + 8, prefix, 16);
  std::memcpy(t.data() + 24, tcid, 8);
  std::uint8_t tout[8] = {};
  ASSERT_TRUE(t.getTcid(tout));
  EXPECT_EQ(std::memcmp(tout, tcid, 8), 0);
  // Every prefix byte must match, not just the non-zero ones, so each of the 16 is altered in its
  // own copy of the header.
  for (int i = 8; i < 24; ++i) {
    SCOPED_TRACE(i);
    Header other = t;
    // XOR changes the byte whatever it held. Assigning 1 would leave header byte 12 as it was,
    // because the prefix already has 0x01 there.
    other.data()[i] ^= 0x01;
    // On a mismatch the output buffer must stay as the caller left it, so it is pre-filled and
    // checked at both ends.
    std::uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(other.getTcid(untouched));
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(untouched[7], 9);
  }
}

// The volume is a signed byte at offset 47, so -3 is stored as 253, or 0xFD. Setting it lifts the
// version from 1 to 2 but acts as a minimum only: a header already at version 3 stays there.
TEST(Ea3HeaderTest, RelativeVolumeRaisesTheVersion) {
  Header h = freshHeader();
  h.setRelativeVolume(-3);
  EXPECT_EQ(h.data()[47], 0xFD);
  EXPECT_EQ(h.getRelativeVolume(), -3);
  EXPECT_EQ(h.getVersion(), 2);
  h.setVersion(3);
  h.setRelativeVolume(5);
  EXPECT_EQ(h.getVersion(), 3);
  EXPECT_EQ(h.getRelativeVolume(), 5);
}

// Samples are (N - 2) * SU length + r. The top two bits of b33 give s, with SU length 512 << s,
// and r is the low 12 bits of b34 and b35. For {0x20, 0x50, 0x01, 0x2C} and N = 100: s = 1 gives
// 1024, r = 0x12C = 300, and the total is 98 * 1024 + 300 = 100652. With N = 2 only r is left. The
// largest N needs 64-bit arithmetic. Codecs that are not lossless give -1 for both counts, even
// with a count stored.
TEST(Ea3HeaderTest, LosslessCounts) {
  struct Case {
    const char* name;
    Bytes4 codec;
    std::uint32_t suCount;
    std::int64_t totalSu;
    std::int64_t totalSamples;
  };
  const Case cases[] = {
      {"N 100, s 1, r 300", {0x20, 0x50, 0x01, 0x2C}, 100, 100, 98 * 1024 + 300},
      {"N 2 leaves the last SU", {0x21, 0x91, 0x0F, 0xFF}, 2, 2, 4095},
      // N - 2 has no meaning below 2: an empty stream, never a count near 2^42.
      {"N 1", {0x22, 0x52, 0x00, 0x30}, 1, 1, 0},
      {"N 0", {0x20, 0x90, 0x00, 0x10}, 0, 0, 0},
      {"largest N, s 2",
       {0x20, 0x90, 0x0A, 0xBC},
       0xFFFFFFFF,
       0xFFFFFFFF,
       std::int64_t{0xFFFFFFFD} * 2048 + 0xABC},
      {"OV3", {0x00, 0x00, 0x20, 0x30}, 100, -1, -1},
      {"AAC", {0x02, 0x50, 0x50, 0x24}, 100, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = withCodec(c.codec);
    // The count is set after the codec bytes and independently of them; OV3 and AAC rows store 100
    // here too, which shows that the codec id decides whether it is used.
    h.losslessTotalSuCount = c.suCount;
    EXPECT_EQ(h.getLosslessTotalSuCount(), c.totalSu);
    EXPECT_EQ(h.getLosslessTotalSamples(), c.totalSamples);
  }
  Header h = freshHeader();
  // The field converts on assignment: the expression yields the host value, while bytes 40-43 hold
  // it big-endian.
  EXPECT_EQ(h.losslessTotalSuCount = 0x01020304u, 0x01020304u);
  EXPECT_EQ(bytesAt(h, 40), (Bytes4{1, 2, 3, 4}));
  EXPECT_EQ(h.getLosslessCodecInfo().getPcmPaddingBytes(), 0u);
}

// The three predicates ask different things. A lossless stream without a core is playable yet not
// a supported ORVEX codec, while an unknown codec 6 is the reverse. In every row that can be
// converted, the stream can also be played.
TEST(Ea3HeaderTest, CodecInfoPredicates) {
  struct Case {
    const char* name;
    Bytes4 codec;
    Bytes4 core;
    bool orvex;
    bool play;
    bool convert;
  };
  // OV3 stores its frame size divided by 8: 0x18 is 192 bytes (66k), 0x26 is 304 (105k), 0x30 is
  // 384 (132k). The 66k size needs the joint bit 0x02 in b33 to be playable. OVX stores size / 8 -
  // 1, so 0x17 is 192 bytes; its top three bits give the frequency and the next three the channel
  // code. For lossless over a core, conversion also depends on the core: OVX at 0x5C passes, OVX
  // at 0x17 does not, and OV3 needs 0x30. A non-zero high nibble in b34 also rules out conversion,
  // though not playing.
  const Case cases[] = {
      {"OV3 132k", {0x00, 0x00, 0x20, 0x30}, {}, true, true, true},
      {"OV3 105k", {0x00, 0x00, 0x20, 0x26}, {}, true, true, true},
      {"OV3 66k joint", {0x00, 0x02, 0x20, 0x18}, {}, true, true, true},
      {"OV3 66k plain", {0x00, 0x00, 0x20, 0x18}, {}, true, false, false},
      {"OV3 48 kHz code", {0x00, 0x00, 0x40, 0x30}, {}, false, false, false},
      {"OVX 33k", {0x01, 0x00, 0x28, 0x17}, {}, true, true, true},
      {"OVX 352k", {0x01, 0x00, 0x28, 0xFF}, {}, true, true, true},
      {"OVX mono", {0x01, 0x00, 0x24, 0x17}, {}, false, false, false},
      {"OVX 32 kHz", {0x01, 0x00, 0x08, 0x17}, {}, false, false, false},
      {"OVX odd size", {0x01, 0x00, 0x28, 0x18}, {}, true, false, false},
      {"AAC", {0x02, 0x50, 0x50, 0x24}, {}, true, true, false},
      {"MP3", {0x03, 0x00, 0xD9, 0x04}, {}, true, true, false},
      {"LPCM", {0x04, 0x00, 0x29, 0x00}, {}, true, true, true},
      {"LPCM wrong", {0x04, 0x00, 0x29, 0x01}, {}, true, false, false},
      {"WMA", {0x05, 0x00, 0x80, 0x44}, {}, true, true, false},
      {"lossless", {0x20, 0x10, 0x00, 0x00}, {}, false, true, false},
      {"lossless OVX", {0x21, 0x91, 0x08, 0x5C}, {0x01, 0x00, 0x28, 0x5C}, true, true, true},
      {"lossless OVX 33k core",
       {0x21, 0x91, 0x00, 0x17},
       {0x01, 0x00, 0x28, 0x17},
       true,
       true,
       false},
      {"lossless OVX b34 high",
       {0x21, 0x91, 0x18, 0x5C},
       {0x01, 0x00, 0x28, 0x5C},
       true,
       true,
       false},
      {"lossless OV3", {0x22, 0x52, 0x00, 0x30}, {0x00, 0x00, 0x20, 0x30}, true, true, true},
      {"lossless OV3 other core",
       {0x22, 0x52, 0x00, 0x30},
       {0x00, 0x00, 0x20, 0x26},
       true,
       true,
       false},
      {"codec 6", {0x06, 0x00, 0x00, 0x00}, {}, true, false, false},
      {"codec 35", {0x23, 0x00, 0x00, 0x00}, {}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = withCodec(c.codec, c.core);
    EXPECT_EQ(h.isSupportedORVEX(), c.orvex);
    EXPECT_EQ(h.canPlay(), c.play);
    EXPECT_EQ(h.canConvert(), c.convert);
  }
  // The codec info here is an accepted one, so the refusal comes from the broken magic alone.
  Header noMagic = withCodec({0x00, 0x00, 0x20, 0x30});
  noMagic.magic[0] = 'X';
  EXPECT_FALSE(noMagic.canPlay());
  EXPECT_FALSE(noMagic.canConvert());
}

// A header yields either a table mode or, where the table has no entry, a codec-info mode: a type
// byte followed by the info bytes. OVX 0x0817 becomes 0x03000817 and AAC 50 50 24 becomes
// 0x09505024.
TEST(Ea3HeaderTest, HeaderToRecord) {
  struct Case {
    const char* name;
    Bytes4 codec;
    Bytes4 core;
    std::int32_t mode;
    std::uint32_t channelMode;
    bool emphasis;
  };
  // For OV3, bit 0 of b33 is emphasis and bit 1 joint stereo. OVX 0x2417 has a one-channel code
  // but still reads as mode 10 with two channels, because at 44100 Hz a known SU size picks the
  // table row. For lossless without a core, the top two bits of b33 (0, 1, 2) choose mode 27, 28
  // or 29. With a core, bytes 48-51 are translated first and their mode is looked up: core 18
  // gives 24, core 14 gives 26, core 5 gives 22.
  const Case cases[] = {
      {"OV3 joint stereo", {0x00, 0x02, 0x20, 0x18}, {}, 2, 1, false},
      {"OV3 plain stereo", {0x00, 0x00, 0x20, 0x18}, {}, 2, 0, false},
      {"OV3 emphasis", {0x00, 0x01, 0x20, 0x30}, {}, 5, 0, true},
      {"OVX two channels", {0x01, 0x00, 0x28, 0x17}, {}, 10, 2, false},
      {"OVX one channel", {0x01, 0x00, 0x24, 0x17}, {}, 10, 2, false},
      {"OVX 32 kHz", {0x01, 0x00, 0x08, 0x17}, {}, 0x03000817, 2, false},
      {"AAC", {0x02, 0x50, 0x50, 0x24}, {}, 0x09505024, 2, false},
      {"LPCM", {0x04, 0x00, 0x29, 0x00}, {}, 16, 0, false},
      {"lossless 512", {0x20, 0x10, 0x00, 0x00}, {}, 27, 0, false},
      {"lossless 1024", {0x20, 0x50, 0x0F, 0xFF}, {}, 28, 0, false},
      {"lossless 2048", {0x20, 0x90, 0x00, 0x00}, {}, 29, 0, false},
      {"lossless OVX core 18", {0x21, 0x91, 0x08, 0x5C}, {0x01, 0x00, 0x28, 0x5C}, 24, 2, false},
      {"lossless OVX core 14", {0x21, 0x91, 0x00, 0x00}, {0x01, 0x00, 0x28, 0xFF}, 26, 2, false},
      // The core column of the pairing table holds OV3 mode 5 too.
      {"lossless OVX over OV3", {0x21, 0x91, 0x00, 0x00}, {0x00, 0x00, 0x20, 0x30}, 22, 0, false},
      {"lossless OV3", {0x22, 0x52, 0x00, 0x30}, {0x00, 0x00, 0x20, 0x30}, 22, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = withCodec(c.codec, c.core);
    const Ov3::Param p = paramOf(h);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.channelMode, c.channelMode);
    EXPECT_EQ(p.emphasis, c.emphasis);
    // The short way to the mode must agree with the full translation.
    EXPECT_EQ(h.getOv3Mode(), c.mode);
  }
  // Apart from the patched fields an OV3 header reads as its table record.
  Ov3::Param expected = Ov3::getParam(2);
  // Table mode 2 is joint stereo, but the header below has the joint bit clear, and the header
  // wins over the table.
  expected.channelMode = 0;
  expectSameParam(paramOf(withCodec({0x00, 0x00, 0x20, 0x18})), expected);
  expectSameParam(paramOf(withCodec({0x21, 0x91, 0x08, 0x5C}, {0x01, 0x00, 0x28, 0x5C})),
                  Ov3::getParam(24));
}

// These two codecs have no mode, so getOv3Param() fills the stream values, clears the SU fields
// and leaves the caller's mode and channel mode alone. Example: b34 0xD9 is version 3, layer 1,
// rate index 9 (128 kbit/s), and b35 0x14 is frequency index 0 (44100), channel mode 1, emphasis
// 1. WMA keeps kbit/s in b33-b34, so 0x0100 is 256; the high nibble of b35 is the frequency code,
// and the low nibble shifted right by one is the channel count.
TEST(Ea3HeaderTest, Mp3AndWmaHeaders) {
  struct Case {
    const char* name;
    Bytes4 codec;
    std::uint32_t channels;
    std::uint32_t bitRate;
    std::uint32_t frequency;
    bool emphasis;
    QelCodecType type;
  };
  // MP3 b34: version index << 6 | layer index << 4 | bit-rate index;
  // b35: frequency index << 6 | channel mode << 4 | emphasis << 2.
  const Case cases[] = {
      {"MPEG-1 III 128k joint", {0x03, 0x00, 0xD9, 0x14}, 2, 128000, 44100, true, QEL_CODEC_MP3},
      {"MPEG-1 II 192k 48k mono", {0x03, 0xFF, 0xEA, 0x7F}, 1, 192000, 48000, true, QEL_CODEC_MP3},
      {"MPEG-2 I 32k", {0x03, 0x00, 0xB1, 0x88}, 2, 32000, 16000, false, QEL_CODEC_MP3},
      {"MPEG-2.5 III 8k", {0x03, 0x00, 0x11, 0x00}, 2, 8000, 11025, false, QEL_CODEC_MP3},
      {"WMA 256k 44.1k stereo", {0x05, 0x01, 0x00, 0x44}, 2, 256000, 44100, false, QEL_CODEC_WMA},
      {"WMA 1023k 48k mono", {0x05, 0xFF, 0xFF, 0x32}, 1, 1023000, 48000, false, QEL_CODEC_WMA},
      {"WMA 64k 32k", {0x05, 0x00, 0x40, 0x54}, 2, 64000, 32000, false, QEL_CODEC_WMA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = withCodec(c.codec);
    // Mode and channel mode must survive; every SU and family field is cleared.
    Ov3::Param p = Ov3::getParam(24);
    // Start with the opposite emphasis and a set PCM flag, so a field that is merely left alone
    // cannot pass as written.
    p.emphasis = !c.emphasis;
    p.isPcm = true;
    h.getOv3Param(p);
    EXPECT_EQ(p.codecType, c.type);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.bitRate, c.bitRate);
    EXPECT_EQ(p.samplingFrequency, c.frequency);
    EXPECT_EQ(p.emphasis, c.emphasis);
    // Mode 24 and channel mode 2 are the caller's own values, not something read from the header.
    EXPECT_EQ(p.mode, 24);
    EXPECT_EQ(p.channelMode, 2u);
    EXPECT_EQ(p.suSize, 0u);
    EXPECT_EQ(p.susPerBlock, 0u);
    EXPECT_EQ(p.pcmBytesPerSu, 0u);
    EXPECT_EQ(p.exactBitRate, 0u);
    EXPECT_EQ(p.ovxCodecInfo, 0u);
    EXPECT_EQ(p.familyCode, 0u);
    EXPECT_FALSE(p.isPcm);
    EXPECT_EQ(p.alignBytes, 0u);
    // Without a caller's record to take a mode from, the answer for these codecs is -1, not an
    // exception.
    EXPECT_EQ(h.getOv3Mode(), -1);
  }
  MpegInfo info;
  // The codec info is an argument, so the header it is called on may be an empty one. A frame is
  // 144 * 128000 / 44100 = 417.9 bytes, rounded down, and decodes to 1152 samples * 2 channels * 2
  // bytes = 4608.
  freshHeader().getMpegInfo(withCodec({0x03, 0x00, 0xD9, 0x14}).getMp3CodecInfo(), info);
  EXPECT_EQ(info.frameSize, 417);
  EXPECT_EQ(info.pcmBytesPerFrame, 4608);
}

// Each row breaks one field and expects the code and text that name it. OVX and AAC failures carry
// InvalidMode, because the assembled mode is what gets refused; the others carry InvalidData.
TEST(Ea3HeaderTest, HeaderToRecordErrors) {
  struct Case {
    const char* name;
    Bytes4 codec;
    Bytes4 core;
    std::int32_t code;
    const char* text;
  };
  const std::int32_t kData = QelError::InvalidData;
  // The texts show the extracted field: OV3 0x2131 gives frame length 0x131 = 305, and 0x4030
  // gives frequency code 2. For lossless, the low nibble of b33 must suit the codec id: 0 for
  // 0x20, 1 for 0x21, 2 for 0x22. A core that reads well but has no lossless pairing is reported
  // as AUX with all four core bytes, whereas a core that cannot be read keeps its own error, as
  // with codec 7 or frame length 49.
  const Case cases[] = {
      {"OV3 frame length",
       {0x00, 0x00, 0x21, 0x31},
       {},
       kData,
       "OVP/OV3: invalid frameLength: 305"},
      {"OV3 frequency",
       {0x00, 0x00, 0x40, 0x30},
       {},
       kData,
       "OVP/OV3: invalid sampling-frequency: 2"},
      {"OVX frequency",
       {0x01, 0x00, 0x68, 0x17},
       {},
       QelError::InvalidMode,
       "OVX: invalid codecInfo: 0x6817"},
      // AAC type 3 names no codec type and no PCM size per SU.
      {"AAC type 3",
       {0x02, 0x5C, 0x50, 0x24},
       {},
       QelError::InvalidMode,
       "invalid ov3-mode: 0x95c5024"},
      {"LPCM", {0x04, 0x01, 0x29, 0x00}, {}, kData, "unsupported LPCM codec-info: 0x012900"},
      {"WMA frequency", {0x05, 0x00, 0x80, 0x64}, {}, kData, "unsupported WMA bitrate: 6"},
      {"WMA channels", {0x05, 0x00, 0x80, 0x46}, {}, kData, "unsupported WMA channel: 3"},
      {"WMA no channels", {0x05, 0x00, 0x80, 0x40}, {}, kData, "unsupported WMA channel: 0"},
      {"MP3 version", {0x03, 0x00, 0x59, 0x14}, {}, kData, "unsupported MP3 versionIndex: 1"},
      {"MP3 layer", {0x03, 0x00, 0xC9, 0x14}, {}, kData, "unsupported MP3 layerIndex: 0"},
      {"MP3 reserved frequency",
       {0x03, 0x00, 0xD9, 0xD4},
       {},
       kData,
       "unsupported MP3 samplingFrequencyIndex: 3"},
      {"MP3 free format", {0x03, 0x00, 0xD0, 0x14}, {}, kData, "unsupported MP3 bitRateIndex: 0"},
      {"MP3 bad rate", {0x03, 0x00, 0xDF, 0x14}, {}, kData, "unsupported MP3 bitRateIndex: 15"},
      {"lossless selector 3",
       {0x20, 0xD0, 0x00, 0x00},
       {},
       kData,
       "unsupported LOSSLESS codec-info: 0xd00000"},
      {"lossless core kind",
       {0x20, 0x11, 0x00, 0x00},
       {},
       kData,
       "unsupported LOSSLESS codec-info: 0x110000"},
      {"lossless b34 high",
       {0x20, 0x10, 0x10, 0x00},
       {},
       kData,
       "unsupported LOSSLESS codec-info: 0x101000"},
      {"lossless OVX b33",
       {0x21, 0x92, 0x00, 0x00},
       {0x01, 0x00, 0x28, 0x5C},
       kData,
       "unsupported LOSSLESS codec-info: 0x920000"},
      {"lossless OV3 b33",
       {0x22, 0x51, 0x00, 0x30},
       {0x00, 0x00, 0x20, 0x30},
       kData,
       "unsupported LOSSLESS codec-info: 0x510030"},
      {"lossless OVX core 10",
       {0x21, 0x91, 0x00, 0x00},
       {0x01, 0x00, 0x28, 0x17},
       kData,
       "unsupported AUX codec-info: 0x01002817"},
      {"lossless OV3 core 4",
       {0x22, 0x52, 0x00, 0x26},
       {0x00, 0x00, 0x20, 0x26},
       kData,
       "unsupported AUX codec-info: 0x00002026"},
      {"lossless core without core",
       {0x21, 0x91, 0x00, 0x00},
       {0x20, 0x90, 0x00, 0x00},
       kData,
       "unsupported AUX codec-info: 0x20900000"},
      {"bad core codec passes through",
       {0x22, 0x52, 0x00, 0x00},
       {0x07, 0x00, 0x00, 0x00},
       kData,
       "OVP: invalid codec-id: 7"},
      {"bad core OV3 passes through",
       {0x22, 0x52, 0x00, 0x00},
       {0x00, 0x00, 0x20, 0x31},
       kData,
       "OVP/OV3: invalid frameLength: 49"},
      {"codec id 6", {0x06, 0x00, 0x00, 0x00}, {}, kData, "OVP: invalid codec-id: 6"},
      {"codec id 255", {0xFF, 0x00, 0x00, 0x00}, {}, kData, "OVP: invalid codec-id: 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Header h = withCodec(c.codec, c.core);
    expectQelError([&] { paramOf(h); }, c.code, c.text);
    // Asking only for the mode must fail in the same way as the full translation, with the same
    // code and text.
    expectQelError([&] { h.getOv3Mode(); }, c.code, c.text);
  }
}

// A lossless header whose core bytes are themselves lossless over a core would translate the
// same header again and again; it is refused as an unknown core.
TEST(Ea3HeaderTest, CoreThatIsLosslessAgainIsRefused) {
  const Bytes4 cores[] = {{0x21, 0x91, 0x08, 0x5C}, {0x22, 0x52, 0x00, 0x30}};
  const Bytes4 outers[] = {{0x21, 0x91, 0x08, 0x5C}, {0x22, 0x52, 0x00, 0x30}};
  for (const Bytes4& outer : outers) {
    for (const Bytes4& core : cores) {
      // Packs both codec ids into one decimal number: outer 0x21 (33) over core 0x22 (34) shows as
      // 3334.
      SCOPED_TRACE(static_cast<int>(outer[0]) * 100 + core[0]);
      char text[64];
      // Two digits per byte keep leading zeros, so the core 21 91 08 5C is expected as 0x2191085c.
      std::snprintf(text, sizeof(text), "unsupported AUX codec-info: 0x%02x%02x%02x%02x", core[0],
                    core[1], core[2], core[3]);
      expectQelError([&] { paramOf(withCodec(outer, core)); }, QelError::InvalidData, text);
    }
  }
}

// The core is read into a fresh record: a caller's record already holding mode 5 must not let an
// MP3 or WMA core, which names no mode, pass as the OV3 core.
TEST(Ea3HeaderTest, CoreStartsFromZeros) {
  const Bytes4 cores[] = {{0x03, 0x00, 0xD9, 0x14}, {0x05, 0x01, 0x00, 0x44}};
  for (const Bytes4& core : cores) {
    SCOPED_TRACE(static_cast<int>(core[0]));
    const Header h = withCodec({0x22, 0x52, 0x00, 0x30}, core);
    char text[64];
    std::snprintf(text, sizeof(text), "unsupported AUX codec-info: 0x%02x%02x%02x%02x", core[0],
                  core[1], core[2], core[3]);
    expectQelError(
        [&] {
          // Mode 5 is the very core that codec 0x22 pairs with. paramOf() would not do here, since
          // it always begins with a new record.
          Ov3::Param p = Ov3::getParam(5);
          h.getOv3Param(p);
        },
        QelError::InvalidData, text);
  }
}

// The opposite of HeaderToRecord, with the exact bytes spelled out, since a round trip alone would
// miss an error made the same way in both directions.
TEST(Ea3HeaderTest, RecordToHeader) {
  struct Case {
    std::int32_t mode;
    Bytes4 codec;
    Bytes4 core;
    std::uint8_t version;
  };
  // Mode 5 stores 384 / 8 = 0x30 below frequency code 1, giving 20 30. A lossless header repeats
  // the low 12 bits of its core word: core 0x285C gives 08 5C beside the full core at bytes 48-51.
  // AAC modes starting with 0x09 and 0x0A write the same bytes, so that difference is lost in a
  // header.
  const Case cases[] = {
      {5, {0x00, 0x00, 0x20, 0x30}, {}, 1},
      {2, {0x00, 0x02, 0x20, 0x18}, {}, 1},
      {7, {0x00, 0x00, 0x20, 0x40}, {}, 1},
      {10, {0x01, 0x00, 0x28, 0x17}, {}, 1},
      {8, {0x01, 0x00, 0x24, 0x05}, {}, 1},
      {0x030047FF, {0x01, 0x00, 0x47, 0xFF}, {}, 1},
      {16, {0x04, 0x00, 0x29, 0x00}, {}, 1},
      {27, {0x20, 0x10, 0x00, 0x00}, {}, 3},
      {28, {0x20, 0x50, 0x00, 0x00}, {}, 3},
      {29, {0x20, 0x90, 0x00, 0x00}, {}, 3},
      {22, {0x22, 0x52, 0x00, 0x30}, {0x00, 0x00, 0x20, 0x30}, 3},
      {24, {0x21, 0x91, 0x08, 0x5C}, {0x01, 0x00, 0x28, 0x5C}, 3},
      {26, {0x21, 0x91, 0x08, 0xFF}, {0x01, 0x00, 0x28, 0xFF}, 3},
      {0x09505024, {0x02, 0x50, 0x50, 0x24}, {}, 3},
      {0x0AD05024, {0x02, 0x50, 0x50, 0x24}, {}, 3},
      // Band replication stores the halved frequency (22050 Hz); files rely on these bytes.
      {0x09545024, {0x02, 0x54, 0x50, 0x27}, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Header h = freshHeader();
    std::memset(h.coreCodec, 0xEE, 4);  // stale core bytes are cleared for lossy content
    h.setOv3Param(Ov3::getParam(c.mode));
    EXPECT_EQ(bytesAt(h, 32), c.codec);
    if (c.mode != 27 && c.mode != 28 && c.mode != 29) {
      EXPECT_EQ(bytesAt(h, 48), c.core);
    } else {
      EXPECT_EQ(bytesAt(h, 48), (Bytes4{0xEE, 0xEE, 0xEE, 0xEE}));  // left as it was
    }
    // Lossless and AAC content needs version 3. The other rows stay at 1, the version reset()
    // gives.
    EXPECT_EQ(h.getVersion(), c.version);
  }
}

TEST(Ea3HeaderTest, RecordToHeaderKeepsOtherBytes) {
  Header h;
  // Multiplying by an odd number gives 96 different byte values, so a byte moved or overwritten by
  // mistake cannot go unnoticed.
  for (int i = 0; i < 96; ++i) h.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Header before = h;
  h.setOv3Param(Ov3::getParam(24));
  for (int i = 0; i < 96; ++i) {
    // The setter may touch the version, the four codec bytes and the four core bytes. It does not
    // repair anything else: the magic here is wrong and stays wrong.
    const bool written = i == 3 || (i >= 32 && i < 36) || (i >= 48 && i < 52);
    if (!written) {
      EXPECT_EQ(h.data()[i], before.data()[i]) << i;
    }
  }
}

// A failed setOv3Param() does not restore the header. Bytes 33-35 are already zero, and the codec
// id is the old or the new one depending on how far the call got: the OV3 and straight lossless
// branches store their id before the check that throws.
TEST(Ea3HeaderTest, RecordToHeaderErrors) {
  struct Case {
    const char* name;
    std::function<Ov3::Param()> param;
    std::int32_t code;
    const char* text;
    std::uint8_t codecIdAfter;
  };
  const std::int32_t kData = QelError::InvalidData;
  const Case cases[] = {
      {"OV3 at 48 kHz",
       [] {
         Ov3::Param p = Ov3::getParam(5);
         p.samplingFrequency = 48000;
         return p;
       },
       kData, "Ea3::Header: invalid sampling frequency: 48000", 0x00},
      {"LPCM mode",
       [] {
         Ov3::Param p = Ov3::getParam(16);
         p.mode = 17;
         return p;
       },
       kData, "invalid mode value for LPCM: 17", 0x05},
      {"straight lossless mode",
       [] {
         Ov3::Param p = Ov3::getParam(27);
         p.mode = 30;
         return p;
       },
       kData, "bad ov3-mode for straight lossless: 30", 0x20},
      {"MP3",
       [] {
         Ov3::Param p;
         p.codecType = QEL_CODEC_MP3;
         return p;
       },
       kData, "Ea3::setOv3Param: invalid content type: 2", 0x05},
      {"WMA",
       [] {
         Ov3::Param p;
         p.codecType = QEL_CODEC_WMA;
         return p;
       },
       kData, "Ea3::setOv3Param: invalid content type: 8", 0x05},
      {"reserved mode 21", [] { return Ov3::getParam(21); }, kData,
       "Ea3::setOv3Param: invalid content type: 0", 0x05},
      // Lossless over a core, but the mode has no core pair: the core record stays all zeros.
      {"lossless OV3 without core",
       [] {
         Ov3::Param p = Ov3::getParam(27);
         p.codecType = QEL_CODEC_LOSSLESS_OV3;
         return p;
       },
       kData, "Ea3::setOv3Param: invalid content type: 0", 0x05},
      {"lossless OVX without core",
       [] {
         Ov3::Param p = Ov3::getParam(5);
         p.codecType = QEL_CODEC_LOSSLESS_OVX;
         return p;
       },
       kData, "Ea3::setOv3Param: invalid content type: 0", 0x05},
      {"AAC type with a table mode",
       [] {
         Ov3::Param p = Ov3::getParam(5);
         p.codecType = QEL_CODEC_AAC;
         return p;
       },
       QelError::InvalidMode, "Invalid VBL/AAC Codec ID: 5", 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old id 0x05 differs from every id the setter could write here, and two of its info bytes
    // are non-zero, so both kinds of change can be seen.
    Header h = withCodec({0x05, 0x01, 0x00, 0x44});  // WMA before
    // Build the record outside the checked call, so that an exception from getParam() is not
    // mistaken for one from the setter.
    const Ov3::Param p = c.param();
    expectQelError([&] { h.setOv3Param(p); }, c.code, c.text);
    EXPECT_EQ(h.codecId, c.codecIdAfter);
    EXPECT_EQ(bytesAt(h, 32)[1], 0);  // the codec info is cleared first
    EXPECT_EQ(bytesAt(h, 32)[2], 0);
    EXPECT_EQ(bytesAt(h, 32)[3], 0);
  }
}

// Writing a record and reading it back gives the same record, for every table mode a header can
// hold and for codec-info modes of every kind.
TEST(Ea3HeaderTest, RoundTrips) {
  std::vector<std::int32_t> modes;
  for (std::int32_t m = 0; m <= 34; ++m) {
    // Mode 21 is the reserved row, which the setter refuses.
    if (m != 21) modes.push_back(m);
  }
  // The AAC modes here all start with 0x09 and have type 0. A 0x0A mode would come back as 0x09,
  // and a band-replication mode would come back with the halved frequency's index, 0x09545024 as
  // 0x09545027, so neither can round-trip.
  const std::int32_t codecInfoModes[] = {
      0x03000817,  // OVX 32 kHz
      0x03004817,  // OVX 48 kHz
      0x030047FF,  // OVX 48 kHz, one channel, largest SU
      0x09505024,  // AAC 80k 44.1 kHz stereo
      0x09400013,  // AAC 0k 48 kHz mono
      0x0943FF19,  // AAC 1023k, 12 kHz, one channel
      0x09607A70,  // AAC with flag bits, 8 channels
  };
  modes.insert(modes.end(), std::begin(codecInfoModes), std::end(codecInfoModes));
  for (const std::int32_t mode : modes) {
    SCOPED_TRACE(mode);
    const Ov3::Param p = Ov3::getParam(mode);
    Header h = freshHeader();
    h.setOv3Param(p);
    expectSameParam(paramOf(h), p);
    EXPECT_EQ(h.getOv3Mode(), p.mode);
    EXPECT_TRUE(h.verify());
  }
  // Emphasis and plain stereo survive for OV3.
  Ov3::Param p = Ov3::getParam(1);
  // Both values differ from the table row for mode 1, so they can only come back through the flag
  // bits in the header.
  p.emphasis = true;
  p.channelMode = 0;
  Header h = freshHeader();
  h.setOv3Param(p);
  expectSameParam(paramOf(h), p);
}

}  // namespace
