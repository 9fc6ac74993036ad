// The codec parameter model: the mode table, codec-info modes, look-ups and record members.
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include <qelutils/codec.h>
#include <qelutils/exception.h>
#include <qelutils/text.h>

#include "src/codec/ov3_param_fields.h"

#include "codec/header_test_util.h"

namespace {

using qel::test::expectSameParam;

// Holds a copy of the text, because the pointer from what() is no longer valid once the exception
// has been destroyed.
struct Failure {
  std::int32_t code = 0;
  std::string text;
};

// The code and text of the exception getParam throws (code 0 when it returns).
Failure failureOf(std::int32_t mode) {
  try {
    (void)Ov3::getParam(mode);
  } catch (const QELExceptionImpl& e) {
    return {e.code(), e.what()};
  }
  return {};
}

// PCM bytes per SU of each codec type, as the codec-type table gives them.
std::uint32_t pcmBytesOfType(std::uint32_t type) {
  // The index is the codec type, so it must be below 12. Zero marks types without a fixed PCM size
  // per SU, among them MP3 (2) and WMA (8); a caller must not divide by it.
  constexpr std::uint32_t kBytes[] = {0, 4096, 0, 8192, 64, 64, 4096, 8192, 0, 4096, 8192, 8192};
  return kBytes[type];
}

// The published mode table, lossless rows written out with their core's columns. `family` and
// `pcm` say which SUs a row carries (1 OV3, 7 OVX, 0 LPCM) and whether it is PCM.
struct Row {
  // Holds only the columns that are given. The values computed from them, such as SUs per block,
  // are worked out in the test.
  std::int32_t mode;
  std::uint32_t channelMode, bitRate, suSize, channels, ovxCodecInfo, codecType, family;
  bool pcm;
};
// A lossless row over a core repeats that core's bit rate, SU size and codec info, so 24 carries
// the values of 18. The low 10 bits of an OVX codec info encode the SU size: 0x285C has 0x5C = 92,
// and (92 + 1) * 8 = 744.
constexpr Row kTable[] = {
    {0, 1, 33000, 96, 2, 0, 1, 1, false},          {1, 1, 47000, 136, 2, 0, 1, 1, false},
    {2, 1, 66000, 192, 2, 0, 1, 1, false},         {3, 1, 94000, 272, 2, 0, 1, 1, false},
    {4, 0, 105000, 304, 2, 0, 1, 1, false},        {5, 0, 132000, 384, 2, 0, 1, 1, false},
    {6, 0, 146000, 424, 2, 0, 1, 1, false},        {7, 0, 176000, 512, 2, 0, 1, 1, false},
    {8, 1, 8000, 48, 1, 0x2405, 3, 7, false},      {9, 1, 12000, 72, 1, 0x2408, 3, 7, false},
    {10, 2, 33000, 192, 2, 0x2817, 3, 7, false},   {11, 2, 48000, 280, 2, 0x2822, 3, 7, false},
    {12, 2, 64000, 376, 2, 0x282E, 3, 7, false},   {13, 2, 256000, 1488, 2, 0x28B9, 3, 7, false},
    {14, 2, 352000, 2048, 2, 0x28FF, 3, 7, false}, {15, 2, 192000, 1120, 2, 0x288B, 3, 7, false},
    {16, 0, 1411200, 64, 2, 0, 4, 0, true},        {17, 2, 96000, 560, 2, 0x2845, 3, 7, false},
    {18, 2, 128000, 744, 2, 0x285C, 3, 7, false},  {19, 2, 160000, 936, 2, 0x2874, 3, 7, false},
    {20, 2, 320000, 1864, 2, 0x28E8, 3, 7, false}, {21, 0, 0, 0, 0, 0, 0, 0, false},
    {22, 0, 132000, 384, 2, 0, 6, 1, false},        // over 5
    {23, 2, 64000, 376, 2, 0x282E, 7, 7, false},    // over 12
    {24, 2, 128000, 744, 2, 0x285C, 7, 7, false},   // over 18
    {25, 2, 256000, 1488, 2, 0x28B9, 7, 7, false},  // over 13
    {26, 2, 352000, 2048, 2, 0x28FF, 7, 7, false},  // over 14
    {27, 0, 1411200, 64, 2, 0, 5, 0, true},         // over LPCM
    {28, 0, 1411200, 64, 2, 0, 5, 0, true},        {29, 0, 1411200, 64, 2, 0, 5, 0, true},
    {30, 2, 48000, 280, 2, 0x2822, 7, 7, false},    // over 11
    {31, 2, 96000, 560, 2, 0x2845, 7, 7, false},    // over 17
    {32, 2, 160000, 936, 2, 0x2874, 7, 7, false},   // over 19
    {33, 2, 192000, 1120, 2, 0x288B, 7, 7, false},  // over 15
    {34, 2, 320000, 1864, 2, 0x28E8, 7, 7, false},  // over 20
};

TEST(Ov3ModeTable, EveryRowMatchesThePublishedTable) {
  // Modes 0 to 34 each need a row; without this check a dropped row would just go untested.
  static_assert(std::size(kTable) == 35);
  for (const Row& row : kTable) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    Ov3::Param want;
    want.mode = row.mode;
    want.channelMode = row.channelMode;
    want.bitRate = row.bitRate;
    want.suSize = row.suSize;
    want.channels = row.channels;
    want.codecType = static_cast<QelCodecType>(row.codecType);
    want.samplingFrequency = 44100;
    want.ovxCodecInfo = static_cast<std::uint16_t>(row.ovxCodecInfo);
    want.familyCode = row.family;
    want.isPcm = row.pcm;
    if (row.mode != 21) {  // the reserved row stops before anything is derived
      want.pcmBytesPerSu = pcmBytesOfType(row.codecType);
      // Only whole SUs fit in 16320 bytes: 384 gives 42.5, so 42. The reserved row has SU size 0,
      // so this division must stay behind the check above.
      want.susPerBlock = 16320 / row.suSize;
      // An exact fit loses one SU, except for LPCM: 16320 / 192 = 85 becomes 84, and 255 becomes
      // 254 for modes 27-29 but stays 255 for mode 16.
      if (16320 % row.suSize == 0 && row.codecType != 4) --want.susPerBlock;
      // The lossless types 5 to 7 align to 8 bytes; the others align to their own SU size.
      want.alignBytes = row.codecType >= 5 && row.codecType <= 7 ? 8 : row.suSize;
      want.exactBitRate =
          static_cast<std::uint32_t>(std::trunc(44100.0 * row.suSize * 32.0 / want.pcmBytesPerSu));
    }
    expectSameParam(Ov3::getParam(row.mode), want);
  }
}

// Literal results for a few modes, so that a mistake made both in the formulas of the test above
// and in the code would still show.
TEST(Ov3ModeTable, WorkedValues) {
  const Ov3::Param m2 = Ov3::getParam(2);
  EXPECT_EQ(m2.susPerBlock, 84u);
  EXPECT_EQ(m2.pcmBytesPerSu, 4096u);
  EXPECT_EQ(m2.exactBitRate, 66150u);
  EXPECT_EQ(m2.familyCode, 1u);
  EXPECT_EQ(m2.alignBytes, 192u);
  const Ov3::Param m16 = Ov3::getParam(16);
  EXPECT_EQ(m16.susPerBlock, 255u);
  EXPECT_EQ(m16.exactBitRate, 1411200u);
  EXPECT_TRUE(m16.isPcm);
  for (std::int32_t mode : {27, 28, 29}) {
    EXPECT_EQ(Ov3::getParam(mode).susPerBlock, 254u) << mode;
    EXPECT_EQ(Ov3::getParam(mode).alignBytes, 8u) << mode;
  }
  // 16320 / 384 is not exact, so no SU is taken off. The exact rate is 44100 * 384 * 32 / 4096 =
  // 132300, a little above the nominal 132000.
  const Ov3::Param m22 = Ov3::getParam(22);
  EXPECT_EQ(m22.susPerBlock, 42u);
  EXPECT_EQ(m22.exactBitRate, 132300u);
  EXPECT_EQ(m22.alignBytes, 8u);
  const Ov3::Param m14 = Ov3::getParam(14);
  EXPECT_EQ(m14.susPerBlock, 7u);
  EXPECT_EQ(m14.exactBitRate, 352800u);
}

// A codec-info mode is 0x03 in the top byte and an OVX codec info in the low 16 bits: three bits
// of frequency code, three of channel code, ten of SU size / 8 - 1.
TEST(Ov3GetParam, OvxCodecInfoModes) {
  // A 44100 Hz word whose SU size is in the table becomes that table mode, whatever its
  // channel code or bits 16-23.
  for (std::int32_t mode : {0x03002817, 0x03002417, 0x03FF2817}) {
    SCOPED_TRACE(mode);
    expectSameParam(Ov3::getParam(mode), Ov3::getParam(10));
  }

  // 0x0817 has frequency code 0 (32000 Hz), channel code 2 and size 0x17, so 24 * 8 = 192 bytes.
  // Although that size is in the table, the frequency is not 44100, so the mode is kept. The rate
  // is 32000 * 192 * 8 / 2048 = 24000.
  const Ov3::Param at32k = Ov3::getParam(0x03000817);
  EXPECT_EQ(at32k.mode, 0x03000817);
  EXPECT_EQ(at32k.samplingFrequency, 32000u);
  EXPECT_EQ(at32k.bitRate, 24000u);
  EXPECT_EQ(at32k.exactBitRate, 24000u);
  EXPECT_EQ(at32k.susPerBlock, 84u);
  EXPECT_EQ(at32k.familyCode, 7u);
  EXPECT_EQ(at32k.codecType, QEL_CODEC_OVX);
  EXPECT_EQ(at32k.ovxCodecInfo, 0x0817);
  EXPECT_EQ(at32k.channels, 2u);
  EXPECT_EQ(at32k.channelMode, 2u);
  EXPECT_EQ(at32k.pcmBytesPerSu, 8192u);
  EXPECT_EQ(at32k.alignBytes, 192u);

  // 48000 Hz, one channel, SU size 200 (not in the table): bit rate rounded down to 2000s.
  const Ov3::Param at48k = Ov3::getParam(0x03004418);
  EXPECT_EQ(at48k.mode, 0x03004418);
  EXPECT_EQ(at48k.suSize, 200u);
  EXPECT_EQ(at48k.channels, 1u);
  EXPECT_EQ(at48k.bitRate, 36000u);  // 48000 * 200 * 8 >> 11 = 37500
  EXPECT_EQ(at48k.exactBitRate, 37500u);
  EXPECT_EQ(at48k.susPerBlock, 81u);

  // 44100 Hz but an SU size the table lacks keeps the codec-info mode.
  const Ov3::Param odd = Ov3::getParam(0x03002800);
  // A size field of 0 is the smallest SU, 8 bytes. 16320 / 8 = 2040 is exact, so 2039 remain.
  EXPECT_EQ(odd.mode, 0x03002800);
  EXPECT_EQ(odd.suSize, 8u);
  EXPECT_EQ(odd.bitRate, 0u);  // 1378, less 1378 % 2000
  EXPECT_EQ(odd.exactBitRate, 1378u);
  EXPECT_EQ(odd.susPerBlock, 2039u);
}

// Only the top byte 0x04 matters; the lower 24 bits are ignored, and the record returned holds
// mode 16, not the value passed in.
TEST(Ov3GetParam, LpcmModeResolvesToTableMode16) {
  for (std::int32_t mode : {0x04000000, 0x04ABCDEF}) {
    SCOPED_TRACE(mode);
    expectSameParam(Ov3::getParam(mode), Ov3::getParam(16));
  }
}

TEST(Ov3GetParam, InvalidModesThrowCode12) {
  struct Case {
    std::int32_t mode;
    const char* message;
  };
  // Covers the value just past the table, negative values, unknown top bytes, and known top bytes
  // with bad contents. OVX 0xE017 has frequency code 7 and 0x6017 has 3; neither is accepted.
  const Case cases[] = {
      {35, "invalid ov3-mode: 0x23"},
      {-1, "invalid ov3-mode: 0xffffffff"},
      {0x02FFFFFF, "invalid ov3-mode: 0x2ffffff"},
      {0x05000000, "invalid ov3-mode: 0x5000000"},
      {static_cast<std::int32_t>(0x89505024), "invalid ov3-mode: 0x89505024"},
      {0x0300E017, "OVX: invalid codecInfo: 0xe017"},
      {0x03006017, "OVX: invalid codecInfo: 0x6017"},
      // AAC type 3 has no PCM size per SU: refused, not divided by.
      {0x095C5024, "invalid ov3-mode: 0x95c5024"},
      {0x0A0C0000, "invalid ov3-mode: 0xa0c0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Failure f = failureOf(c.mode);
    EXPECT_EQ(f.code, QelError::InvalidMode);
    // The text opens with the code in hex, 0xc for 12, and closes with the message. What lies
    // between is deliberately not compared.
    EXPECT_TRUE(f.text.starts_with("(0xc)<")) << f.text;
    EXPECT_TRUE(f.text.ends_with(std::string("> - ") + c.message)) << f.text;
  }
}

// Mode 21 is returned rather than refused, unlike 35. Callers therefore get a record with SU size
// 0 and codec type 0 and must not divide by its sizes.
TEST(Ov3GetParam, ReservedModeHoldsOnlyModeAndFrequency) {
  Ov3::Param want;
  want.mode = 21;
  want.samplingFrequency = 44100;
  expectSameParam(Ov3::getParam(21), want);
}

TEST(Ov3GetParam, AacModes) {
  struct Case {
    std::int32_t mode;
    QelCodecType type;
    std::uint32_t pcmBytes, frequency, bitRate, channels, channelMode, exactBitRate;
  };
  // Fields of 0x09505024 from the top: format 0x09, type in bits 18-19 (0), kbit/s in bits 8-17
  // (0x50 = 80), channel configuration 2, frequency index 4 (44100 Hz). Type 1 is band replication
  // and type 2 adds parametric stereo. The exact rate uses a nominal 16-byte SU: 44100 * 16 * 32 /
  // 4096 = 5512.5, cut to 5512.
  const Case cases[] = {
      {0x09505024, QEL_CODEC_AAC, 4096, 44100, 80000, 2, 2, 5512},
      // Band replication: the coded frequency is halved.
      {0x0A545024, QEL_CODEC_AAC_SBR, 8192, 22050, 80000, 2, 2, 1378},
      // Parametric stereo: halved, and one channel.
      {0x09585024, QEL_CODEC_AAC_SBR_PS, 8192, 22050, 80000, 1, 1, 1378},
      // Channel configuration 7 is eight channels; 1023 kbit/s is the largest rate.
      {0x0953FF74, QEL_CODEC_AAC, 4096, 44100, 1023000, 8, 2, 5512},
      // Indexes 12-15 stand for 0 Hz.
      {0x0A50502C, QEL_CODEC_AAC, 4096, 0, 80000, 2, 2, 0},
      // Channel configuration 0.
      {0x09500003, QEL_CODEC_AAC, 4096, 48000, 0, 0, 2, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Ov3::Param want;
    want.mode = c.mode;
    want.channelMode = c.channelMode;
    want.bitRate = c.bitRate;
    want.suSize = 16;
    want.channels = c.channels;
    want.codecType = c.type;
    // 16320 / 16 = 1020 is an exact fit, so one SU is taken off.
    want.susPerBlock = 1019;
    want.pcmBytesPerSu = c.pcmBytes;
    want.exactBitRate = c.exactBitRate;
    want.samplingFrequency = c.frequency;
    want.alignBytes = 16;
    const Ov3::Param got = Ov3::getParam(c.mode);
    expectSameParam(got, want);
    EXPECT_TRUE(got.isAac());
    // The top byte tells the two formats apart: 9 for ADTS and 10 for raw.
    EXPECT_EQ(got.isAacAdts(), (c.mode >> 24) == 9);
    EXPECT_EQ(got.isAacRaw(), (c.mode >> 24) == 10);
  }
  EXPECT_FALSE(Ov3::getParam(0x03000817).isAac());
  EXPECT_FALSE(Ov3::getParam(5).isAac());
}

// A rate or size alone is ambiguous, so the codec type must match as well: 132000 belongs to modes
// 5 and 22, and 192 bytes to modes 2 and 10. If several rows match, the lowest mode wins; if none
// does, the result is -1. AAC has no table rows, so it is never found.
TEST(Ov3Lookups, BitRateAndSuSize) {
  EXPECT_EQ(Ov3::bitRateToMode(132000, QEL_CODEC_OV3), 5);
  EXPECT_EQ(Ov3::bitRateToMode(132000, QEL_CODEC_LOSSLESS_OV3), 22);
  EXPECT_EQ(Ov3::bitRateToMode(1411200, QEL_CODEC_LOSSLESS), 27);  // lowest of 27-29
  EXPECT_EQ(Ov3::bitRateToMode(1411200, QEL_CODEC_LPCM), 16);
  EXPECT_EQ(Ov3::bitRateToMode(33000, QEL_CODEC_OVX), 10);
  // A zero rate with a zero type is not treated as an error; it matches the reserved row.
  EXPECT_EQ(Ov3::bitRateToMode(0, QelCodecType{}), 21);
  EXPECT_EQ(Ov3::bitRateToMode(132000, QEL_CODEC_AAC), -1);
  EXPECT_EQ(Ov3::suSizeToMode(192, QEL_CODEC_OVX), 10);
  EXPECT_EQ(Ov3::suSizeToMode(192, QEL_CODEC_OV3), 2);
  EXPECT_EQ(Ov3::suSizeToMode(744, QEL_CODEC_LOSSLESS_OVX), 24);
  EXPECT_EQ(Ov3::suSizeToMode(100, QEL_CODEC_OV3), -1);
  EXPECT_EQ(Ov3::suSizeToMode(16, QEL_CODEC_AAC), -1);
}

TEST(Ov3Lookups, Ov5DecodeParamToMode) {
  // 192 / 8 - 1 = 23 = 0x17, below frequency code 1 and channel code 2, gives 0x2817. The result
  // stays a codec-info mode and is not turned into table mode 10.
  EXPECT_EQ(Ov3::ov5DecodeParamToMode(192, OVX_SF_44100, OVX_CH_STEREO), 0x03002817);
  EXPECT_EQ(Ov3::ov5DecodeParamToMode(8192, OVX_SF_48000, OVX_CH_MONO), 0x030047FF);
  // Sizes below 8 bytes cannot be encoded as size / 8 - 1, so the answer is -1.
  EXPECT_EQ(Ov3::ov5DecodeParamToMode(0, OVX_SF_44100, OVX_CH_STEREO), -1);
  EXPECT_EQ(Ov3::ov5DecodeParamToMode(7, OVX_SF_44100, OVX_CH_STEREO), -1);
  // The result is a mode that getParam reads back.
  const Ov3::Param p = Ov3::getParam(Ov3::ov5DecodeParamToMode(200, OVX_SF_48000, OVX_CH_MONO));
  EXPECT_EQ(p.suSize, 200u);
  EXPECT_EQ(p.samplingFrequency, 48000u);
  EXPECT_EQ(p.channels, 1u);
}

TEST(Ov3Lookups, PcmSizeToTotalSu) {
  struct Case {
    std::uint32_t pcmSize, perSu, type, want;
  };
  // The count is the PCM size divided by the SU size, rounded up. OV3 and OVX add two more SUs:
  // 4097 bytes give 2 + 2 = 4, and a single byte gives 1 + 2 = 3. LPCM and AAC add none. MP3 and
  // straight lossless give 0, and so does a zero size or a zero SU size, without the extra two.
  const Case cases[] = {
      {4096, 4096, QEL_CODEC_OV3, 3},
      {4097, 4096, QEL_CODEC_OV3, 4},
      {1, 8192, QEL_CODEC_OVX, 3},
      {65, 64, QEL_CODEC_LPCM, 2},
      {64, 64, QEL_CODEC_LPCM, 1},
      {8193, 8192, QEL_CODEC_AAC_SBR, 2},
      {4096, 4096, QEL_CODEC_AAC, 1},
      {4096, 4096, QEL_CODEC_MP3, 0},
      {4096, 64, QEL_CODEC_LOSSLESS, 0},
      {0, 4096, QEL_CODEC_OV3, 0},
      {4096, 0, QEL_CODEC_OV3, 0},
      // Near 4 GiB the rounding must not wrap around to a small count.
      {0xFFFFFFFF, 4096, QEL_CODEC_AAC, 1048576},
      {0xFFFFFFFF, 4096, QEL_CODEC_OV3, 1048578},
      // A count past 32 bits is given as the largest count.
      {0xFFFFFFFF, 1, QEL_CODEC_OV3, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pcmSize) + "/" + std::to_string(c.perSu) + " type " +
                 std::to_string(c.type));
    EXPECT_EQ(Ov3::pcmSizeToTotalSu(c.pcmSize, c.perSu, static_cast<QelCodecType>(c.type)), c.want);
  }
}

TEST(Ov3ParamMembers, LosslessAndCore) {
  Ov3::Param core;
  // The output record is overwritten completely, so the same variable can be used again for the
  // next core.
  EXPECT_TRUE(Ov3::getParam(24).getCoreCodecParam(core));
  expectSameParam(core, Ov3::getParam(18));
  EXPECT_TRUE(Ov3::getParam(22).getCoreCodecParam(core));
  expectSameParam(core, Ov3::getParam(5));

  // When there is no core, the result is false and the output must stay untouched. The marker
  // value 1234 would reveal a write, even one that only cleared the record.
  Ov3::Param untouched;
  untouched.mode = 1234;
  for (std::int32_t mode : {27, 5, 16, 0x03000817}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(Ov3::getParam(mode).getCoreCodecParam(untouched));
    EXPECT_EQ(untouched.mode, 1234);
  }

  for (std::int32_t mode = 0; mode < 35; ++mode) {
    // Modes 27 to 29 count as lossless too, although they have no core.
    const bool lossless = mode >= 22;
    EXPECT_EQ(Ov3::getParam(mode).isLossLess(), lossless) << mode;
  }
}

TEST(Ov3ParamMembers, VblCodecInfoIsTheModeBigEndian) {
  Ov3::Param p;
  // Only the mode is set: the bytes come from that number alone, and it need not be one that
  // getParam() accepts.
  p.mode = 0x0A123456;
  const QelString bytes = p.getVblCodecInfo();
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0x34);
  EXPECT_EQ(bytes[3], 0x56);
}

TEST(Ov3ParamFields, LeadingWordsCopyEmphasisAsAFlag) {
  // Fill the record's padding with ones, so a whole-word copy of emphasis would show it.
  Ov3::Param p;
  // From here on each field holds ones until it is assigned, so every field that is read below
  // must be set first.
  std::memset(static_cast<void*>(&p), 0xFF, sizeof p);
  p.mode = 5;
  p.channelMode = 0;
  p.bitRate = 132000;
  p.suSize = 384;
  p.emphasis = true;
  p.channels = 2;
  const std::array<std::uint32_t, 6> want = {5, 0, 132000, 384, 1, 2};
  // On a little-endian machine, copying the whole word would give 0xFFFFFF01 here instead of 1.
  EXPECT_EQ(qel::detail::leadingWords(p), want);

  WaveOv3Info info{};
  // A marker outside the leading fields, to show that setLeadingFields() leaves the rest of the
  // structure alone.
  info.dataOffset = 77;
  qel::detail::setLeadingFields(info, p);
  EXPECT_EQ(info.emphasis, 1u);
  EXPECT_EQ(info.bitRate, 132000u);
  EXPECT_EQ(info.dataOffset, 77u);
  // The false case matters as well: leftover padding would make the word non-zero, and so read as
  // emphasis being on.
  p.emphasis = false;
  qel::detail::setLeadingFields(info, p);
  EXPECT_EQ(info.emphasis, 0u);
}

}  // namespace
