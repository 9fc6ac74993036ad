/*
 * Checks how PxaFormatUtil turns a track-info record or a four-octet codec-info field into a codec
 * mode number, with -1 for input that has no mode. Each test runs a table of octets; some expected
 * values come from Ov3's own mapping functions, which are then pinned to literal numbers.
 */
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include <qelutils/codec.h>
#include <qelutils/wma.h>

namespace {

TEST(PxaFormatTest, TrackInfoMode) {
  struct Case {
    std::uint8_t octet44;
    std::uint32_t size;
    std::int32_t mode;
  };
  // The mode sits in bits 4 to 6, so 0x70 gives 7. Bits 0 and 7 are ignored (0x51, 0xD0), while
  // bit 1 (0x52), bit 3 (0x58) or a size of 79 gives -1.
  const Case cases[] = {{0x50, 80, 5},  {0x51, 80, 5},  {0xD0, 80, 5}, {0x52, 80, -1},
                        {0x58, 80, -1}, {0x50, 79, -1}, {0x70, 96, 7}, {0x00, 80, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.octet44} << " size " << c.size);
    std::vector<std::uint8_t> record(c.size, 0);
    record.push_back(0);  // keep octet 44 inside the vector even for the short record
    record[44] = c.octet44;
    EXPECT_EQ(PxaFormatUtil::trkinfToMode(record.data(), c.size), c.mode);
  }
  EXPECT_EQ(PxaFormatUtil::trkinfToMode(nullptr, 80), -1);
}

TEST(PxaFormatTest, CodecInfoMode) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> info;
    std::int32_t mode;
  };
  // The last octet counts the SU size in eights, less one: 0x2F is 47, and (47 + 1) * 8 = 384. For
  // OVX the sampling code is the top three bits of octet 2: 0x28 >> 5 = 1.
  const Case cases[] = {
      {"OV3 SU 384", {0, 0, 0x00, 0x2F}, Ov3::suSizeToMode(384, QEL_CODEC_OV3)},
      {"OV3 octet 1 not examined", {0, 0xFF, 0x00, 0x2F}, 5},
      {"OV3 SU 8 has no mode", {0, 0, 0, 0}, -1},
      {"OV3 upper bits ignored", {0, 0, 0xFC, 0x17}, 2},
      {"OVX SU 192, 44100 Hz, two channels",
       {1, 0, 0x28, 0x17},
       Ov3::ov5DecodeParamToMode(192, OVX_SF_44100, OVX_CH_STEREO)},
      {"OVX 48000 Hz", {1, 0, 0x48, 0x17}, 0x03004817},
      {"OVX sampling code 3 names no frequency", {1, 0, 0x68, 0x17}, -1},
      {"OVX sampling code 7 names no frequency", {1, 0, 0xE8, 0x17}, -1},
      {"codec 2", {2, 0, 0x28, 0x17}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PxaFormatUtil::codecInfoToMode(c.info.data(), 4), c.mode);
  }
  EXPECT_EQ(Ov3::suSizeToMode(384, QEL_CODEC_OV3), 5);
  EXPECT_EQ(Ov3::ov5DecodeParamToMode(192, OVX_SF_44100, OVX_CH_STEREO), 0x03002817);
  const std::uint8_t ov3[4] = {0, 0, 0, 0x2F};
  EXPECT_EQ(PxaFormatUtil::codecInfoToMode(ov3, 3), -1);
  EXPECT_EQ(PxaFormatUtil::codecInfoToMode(nullptr, 4), -1);
}

}  // namespace
