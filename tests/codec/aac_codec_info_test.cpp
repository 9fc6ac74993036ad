// The four-byte AAC codec information.
#include <array>
#include <gtest/gtest.h>
#include <string>

#include <qelutils/codec.h>
#include <qelutils/exception.h>

#include "codec/header_test_util.h"

namespace {

using Bytes = std::array<std::uint8_t, 4>;

// Gathers the record into an array so that one comparison covers all four bytes and a failure
// prints them together.
Bytes bytesOf(const AacCodecInfo& info) {
  return {info.data()[0], info.data()[1], info.data()[2], info.data()[3]};
}

// The array is a parameter that ends with this call, so the record has to hold its own copy of the
// bytes.
AacCodecInfo fromBytes(Bytes b) { return AacCodecInfo(b.data()); }

TEST(AacCodecInfo, DefaultRecord) {
  AacCodecInfo info;
  EXPECT_EQ(bytesOf(info), (Bytes{0, 0, 0, 0}));
  info.setDefault();
  // Byte 1, 0x50, holds flags 5, type 0 and zero for the top rate bits; byte 2, 0x50, is 80
  // kbit/s. In byte 3, 0x24, the 2 is the channel configuration and the 4 the index of 44100 Hz.
  EXPECT_EQ(bytesOf(info), (Bytes{0x02, 0x50, 0x50, 0x24}));
  EXPECT_EQ(info.getCodecId(), 2u);
  EXPECT_EQ(info.getAacType(), AacCodecInfo::kPlain);
  EXPECT_EQ(info.getFlags(), 0x5u);
  EXPECT_EQ(info.getBitrate(), 80000u);
  EXPECT_EQ(info.getSamplingFrequency(), 44100u);
  EXPECT_EQ(info.getChannelConfig(), 2u);
  // The argument picks the top byte of the mode, 0x09 for true and 0x0A for false. Bytes 1 to 3 of
  // the record follow unchanged.
  EXPECT_EQ(info.getOv3Mode(true), 0x09505024);
  EXPECT_EQ(info.getOv3Mode(false), 0x0A505024);
}

TEST(AacCodecInfo, FieldsReadFromBytes) {
  // a1: flags 1010, type 2, rate bits 8-9 = 3; a2 = 0xE8; a3: bit 7 set, config 7, index 11.
  const AacCodecInfo info = fromBytes({0x07, 0xAB, 0xE8, 0xFB});
  EXPECT_EQ(info.getCodecId(), 7u);
  EXPECT_EQ(info.getFlags(), 0xAu);
  EXPECT_EQ(info.getAacType(), AacCodecInfo::kSbrPs);
  EXPECT_EQ(info.getBitrate(), 1000000u);  // (3 * 256 + 232) kbit/s
  EXPECT_EQ(info.getSamplingFrequencyIndex(), 11u);
  EXPECT_EQ(info.getSamplingFrequency(), 8000u);
  // The upper nibble of 0xFB is 15, so bit 7 has to be masked off to leave 7.
  EXPECT_EQ(info.getChannelConfig(), 7u);
  // The mode keeps every bit of bytes 1-3, flags and bit 7 included.
  EXPECT_EQ(info.getOv3Mode(false), 0x0AABE8FB);
  std::uint8_t out[4] = {};
  info.copyTo(out);
  EXPECT_EQ(out[3], 0xFB);
}

TEST(AacCodecInfo, SamplingFrequencyIndexes) {
  constexpr std::uint32_t kFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                              24000, 22050, 16000, 12000, 11025, 8000,
                                              0,     0,     0,     0};
  for (std::uint8_t index = 0; index < 16; ++index) {
    SCOPED_TRACE(index);
    AacCodecInfo info = fromBytes({2, 0x50, 0x50, static_cast<std::uint8_t>(0xA0 | index)});
    EXPECT_EQ(info.getSamplingFrequency(), kFrequencies[index]);
    // Indexes 12 to 15 read as 0 Hz and have no frequency to set, so the way back is tried for the
    // first twelve.
    if (index < 12) {
      // Starting from index 15 means every setting has to change the lower nibble, so a setter
      // that does nothing would fail.
      AacCodecInfo other = fromBytes({2, 0x50, 0x50, 0xAF});
      EXPECT_TRUE(other.setSamplingFrequency(kFrequencies[index]));
      EXPECT_EQ(other.data()[3], 0xA0 | index);  // the upper nibble untouched
    }
  }
  AacCodecInfo info;
  info.setDefault();
  // Frequencies must match the table exactly: 44000 is not rounded to 44100. Zero is refused
  // although four indexes read as 0 Hz, and a refusal leaves byte 3 as it was.
  for (std::uint32_t hz : {44000u, 0u, 6000u, 192000u}) {
    EXPECT_FALSE(info.setSamplingFrequency(hz)) << hz;
    EXPECT_EQ(info.data()[3], 0x24) << hz;
  }
  // 96000 has index 0, which must count as found and not as a failed search.
  EXPECT_TRUE(info.setSamplingFrequency(96000));
  EXPECT_EQ(info.data()[3], 0x20);
}

TEST(AacCodecInfo, Bitrate) {
  struct Case {
    std::uint32_t bps;
    std::uint8_t a1, a2;
    std::uint32_t readBack;
  };
  // The rate is stored in ten bits as whole kbit/s, rounded down. 320999 becomes 320, or 0x140:
  // the 1 goes into the low bits of byte 1, giving 0x51 with the flags kept, and 0x40 into byte 2.
  const Case cases[] = {
      {320999, 0x51, 0x40, 320000},
      {1500000, 0x51, 0xDC, 476000},  // 1500 mod 1024
      {999, 0x50, 0x00, 0},
      {1023000, 0x53, 0xFF, 1023000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    AacCodecInfo info;
    info.setDefault();
    info.setBitrate(c.bps);
    EXPECT_EQ(bytesOf(info), (Bytes{0x02, c.a1, c.a2, 0x24}));
    EXPECT_EQ(info.getBitrate(), c.readBack);
  }
}

TEST(AacCodecInfo, SetOv3Mode) {
  struct Case {
    const char* name;
    std::int32_t mode;
    Bytes want;
  };
  // Type 1 halves the frequency: 44100 has index 4 and 22050 index 7, so 0x24 becomes 0x27. Type 2
  // also sets one channel, giving 0x17. When the half is not in the table the index stays, yet
  // type 2 still changes the channels, as 0x2B to 0x1B shows.
  const Case cases[] = {
      {"plain", 0x09505024, {0x02, 0x50, 0x50, 0x24}},
      {"raw framing", 0x0A505024, {0x02, 0x50, 0x50, 0x24}},
      {"band replication halves 44100", 0x09545024, {0x02, 0x54, 0x50, 0x27}},
      {"parametric stereo: one channel, halved", 0x09585024, {0x02, 0x58, 0x50, 0x17}},
      {"a1 bit 7 cleared", 0x09D05024, {0x02, 0x50, 0x50, 0x24}},
      {"12000 halved is no table frequency", 0x09545029, {0x02, 0x54, 0x50, 0x29}},
      {"8000 halved is no table frequency", 0x0958502B, {0x02, 0x58, 0x50, 0x1B}},
      {"0 Hz stays", 0x0954502C, {0x02, 0x54, 0x50, 0x2C}},
      {"96000 halved is 48000", 0x095450A0, {0x02, 0x54, 0x50, 0xA3}},
      {"type 3 is left alone", 0x095C5024, {0x02, 0x5C, 0x50, 0x24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A record of all ones reveals any bit that setOv3Mode fails to overwrite. The constructor
    // below has to reach the same bytes without such a start.
    AacCodecInfo info = fromBytes({0xFF, 0xFF, 0xFF, 0xFF});
    info.setOv3Mode(c.mode);
    EXPECT_EQ(bytesOf(info), c.want);
    EXPECT_EQ(bytesOf(AacCodecInfo(c.mode)), c.want);
  }
}

TEST(AacCodecInfo, BandReplicationModeDoesNotRoundTrip) {
  // Stored headers hold the halved record, so reading the mode back gives another mode.
  const AacCodecInfo sbr(0x09545024);
  EXPECT_EQ(sbr.getOv3Mode(true), 0x09545027);
  const AacCodecInfo ps(0x0A585024);
  EXPECT_EQ(ps.getOv3Mode(false), 0x0A585017);
  // Kept as stored files have it: the read-back mode halves once more.
  EXPECT_EQ(Ov3::getParam(0x09545024).samplingFrequency, 22050u);
  EXPECT_EQ(Ov3::getParam(sbr.getOv3Mode(true)).samplingFrequency, 11025u);
  // With type 0 nothing is halved, so this mode comes back as it went in.
  const AacCodecInfo plain(0x0A505024);
  EXPECT_EQ(plain.getOv3Mode(false), 0x0A505024);
}

TEST(AacCodecInfo, SetOv3ModeRefusesOtherCodecIds) {
  struct Case {
    std::int32_t mode;
    const char* message;
  };
  // The top byte must be 0x09 or 0x0A. 0x08FFFFFF lies just below that range and 0x0B000000 just
  // above it. 0x89505024 differs from a good mode in the sign bit alone, and the message prints it
  // as a negative number.
  const Case cases[] = {
      {0x0B000000, "Invalid VBL/AAC Codec ID: 184549376"},
      {-1, "Invalid VBL/AAC Codec ID: -1"},
      {0x08FFFFFF, "Invalid VBL/AAC Codec ID: 150994943"},
      {0x03002817, "Invalid VBL/AAC Codec ID: 50341911"},
      {static_cast<std::int32_t>(0x89505024), "Invalid VBL/AAC Codec ID: -1991225308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    AacCodecInfo info;
    info.setDefault();
    qel::test::expectQelError([&] { info.setOv3Mode(c.mode); }, QelError::InvalidMode, c.message);
    EXPECT_EQ(bytesOf(info), (Bytes{0x02, 0x50, 0x50, 0x24}));  // unchanged
  }
}

TEST(AacCodecInfo, CanPlay) {
  struct Case {
    QelAacParam p;
    bool want;
  };
  // The 8000 Hz row has 99 as its third number and still plays, so that value does not decide. The
  // refused rows each spoil one value of a playable set.
  const Case cases[] = {
      {{44100, 2, 0, 2, 1}, true},  {{8000, 1, 99, 2, 0}, true},  {{48000, 2, 0, 2, 0}, true},
      {{96000, 2, 0, 2, 1}, false}, {{64000, 2, 0, 2, 1}, false}, {{44100, 3, 0, 2, 1}, false},
      {{44100, 0, 0, 2, 1}, false}, {{44100, 2, 0, 5, 1}, false}, {{44100, 2, 0, 2, 2}, false},
      {{44000, 2, 0, 2, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.samplingFrequency) + " Hz, " + std::to_string(c.p.channels) +
                 " ch, profile " + std::to_string(c.p.profile) + ", variant " +
                 std::to_string(c.p.variant));
    EXPECT_EQ(AacCodecInfo::canPlay(c.p), c.want);
  }
  for (std::uint32_t hz : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
    EXPECT_TRUE(AacCodecInfo::checkSamplingFrequency(hz)) << hz;
  }
  // 64000, 88200 and 96000 Hz can be stored in a record but are not playable, so this check is
  // narrower than the index table.
  for (std::uint32_t hz : {0u, 7350u, 64000u, 88200u, 96000u}) {
    EXPECT_FALSE(AacCodecInfo::checkSamplingFrequency(hz)) << hz;
  }
}

TEST(AacCodecInfo, CopyCopiesTheBytes) {
  AacCodecInfo a = fromBytes({1, 2, 3, 4});
  AacCodecInfo b;
  b = a;
  EXPECT_EQ(bytesOf(b), (Bytes{1, 2, 3, 4}));
  // Changing the source after the assignment shows that the two records share no storage.
  a.setDefault();
  EXPECT_EQ(bytesOf(b), (Bytes{1, 2, 3, 4}));
}

}  // namespace
