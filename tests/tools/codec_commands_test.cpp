// qel mode, qel modes and qel aac, driven through the tool's own entry point.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_runner.h"

namespace {

using qel::tool::Json;

using qel::test::qel;
using qel::test::qelJson;
using qel::test::QelRun;

// One mode word is checked field by field, so a slip in unpacking it shows up in the field that
// went wrong. The leading zero of the input is lost on output: 0x03000817 comes back as 0x3000817.
TEST(QelMode, EveryFieldOfTheRecord) {
  const Json record = qelJson({"mode", "0x03000817", "--json"});
  EXPECT_EQ(record["mode"], "0x3000817");
  EXPECT_EQ(record["channelMode"], 2);
  EXPECT_EQ(record["bitRate"], 24000);
  EXPECT_EQ(record["suSize"], 192);
  EXPECT_EQ(record["emphasis"], false);
  EXPECT_EQ(record["channels"], 2);
  EXPECT_EQ(record["codecType"], 3);
  EXPECT_EQ(record["susPerBlock"], 84);
  EXPECT_EQ(record["pcmBytesPerSu"], 8192);
  // The expected values agree with each other. 8192 PCM bytes over 2 channels of 16-bit samples
  // are 2048 samples, and 192 bytes are 1536 bits, so 1536 * 32000 / 2048 = 24000 bits a second.
  EXPECT_EQ(record["exactBitRate"], 24000);
  EXPECT_EQ(record["samplingFrequency"], 32000);
  EXPECT_EQ(record["ovxCodecInfo"], "0x817");
  EXPECT_EQ(record["familyCode"], 7);
  EXPECT_EQ(record["isPcm"], false);
  EXPECT_EQ(record["alignBytes"], 192);

  // Decimal input; a lossless mode names its core.
  const Json lossless = qelJson({"mode", "24", "--json"});
  EXPECT_EQ(lossless["codecTypeName"], "LOSSLESS_OVX");
  EXPECT_EQ(lossless["coreMode"], 18);
  EXPECT_EQ(lossless["isLossLess"], true);

  const QelRun text = qel({"mode", "0x0A505024"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("codecTypeName:     AAC\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("isAacRaw:          true\n"), std::string::npos) << text.out;
}

// Status 1 means the argument was read as a number but names no valid mode; status 2 means the
// command line itself could not be used.
TEST(QelMode, Errors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  // The limits come in pairs. 35 is one past the last table mode, 34, and is echoed in hexadecimal
  // as 0x23. 0xffffffff still fits 32 bits and fails as a mode, while 0x100000000 fails earlier,
  // as a number.
  const std::vector<Case> cases = {
      {{"mode", "35"}, 1, "qel: invalid ov3-mode: 0x23\n"},
      {{"mode", "0xffffffff"}, 1, "qel: invalid ov3-mode: 0xffffffff\n"},
      {{"mode", "0x0300E017"}, 1, "qel: OVX: invalid codecInfo: 0xe017\n"},
      {{"mode", "0x095C5024"}, 1, "qel: invalid ov3-mode: 0x95c5024\n"},
      {{"mode", "ten"}, 2, "not a number: ten"},
      // Decimal or 0x and hexadecimal digits, nothing else; space is refused on either side.
      {{"mode", "0x-1"}, 2, "not a number: 0x-1"},
      {{"mode", "0x+1"}, 2, "not a number: 0x+1"},
      {{"mode", "+5"}, 2, "not a number: +5"},
      {{"mode", " 5"}, 2, "not a number:  5"},
      {{"mode", "5 "}, 2, "not a number: 5 "},
      {{"mode", "0x 5"}, 2, "not a number: 0x 5"},
      {{"mode", "0x"}, 2, "not a number: 0x"},
      {{"mode", "0x100000000"}, 2, "not a 32-bit mode number"},
      {{"mode"}, 2, "MODE is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const QelRun run = qel(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test. The expected
    // text may then stand anywhere in the message.
    EXPECT_EQ(run.err.rfind("qel: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
  }
}

TEST(QelModes, TheWholeTable) {
  const Json rows = qelJson({"modes", "--json"});
  ASSERT_EQ(rows.size(), 35u);
  // A row's index must equal its mode number, which the lookups by index below rely on.
  for (std::size_t mode = 0; mode < rows.size(); ++mode) {
    EXPECT_EQ(rows[mode]["modeDecimal"], mode);
  }
  EXPECT_EQ(rows[21]["codecTypeName"], "none");
  EXPECT_EQ(rows[27]["susPerBlock"], 254);
  EXPECT_EQ(rows[14]["exactBitRate"], 352800);

  // Text: a heading and one line a mode.
  const QelRun text = qel({"modes"});
  EXPECT_EQ(text.status, 0);
  std::istringstream lines(text.out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  // 35 modes and the heading. The assertion stops the test before all[23] could reach past the end
  // of a short listing.
  ASSERT_EQ(all.size(), 36u);
  EXPECT_EQ(all[0].rfind("mode type", 0), 0u) << all[0];
  EXPECT_NE(all[23].find("LOSSLESS_OV3"), std::string::npos) << all[23];
}

TEST(QelAac, FromModeAndFromBytes) {
  // A parametric-stereo mode: one channel, the frequency halved; the modes read back differ.
  const Json ps = qelJson({"aac", "0x09585024", "--json"});
  EXPECT_EQ(ps["fromMode"], "0x9585024");
  // The last byte goes from 0x24 to 0x17: its high digit, the channels, drops from 2 to 1, and its
  // low digit, the frequency index, moves from 4 (44100) to 7 (22050).
  EXPECT_EQ(ps["bytes"], "02 58 50 17");
  EXPECT_EQ(ps["codecId"], 2);
  EXPECT_EQ(ps["aacType"], 2);
  EXPECT_EQ(ps["flags"], "0x5");
  EXPECT_EQ(ps["bitRate"], 80000);
  EXPECT_EQ(ps["samplingFrequencyIndex"], 7);
  EXPECT_EQ(ps["samplingFrequency"], 22050);
  EXPECT_EQ(ps["channelConfig"], 1);
  // Both modes are rebuilt from the last three bytes, 58 50 17, under a top byte of 09 or 0a, so
  // neither equals the 0x9585024 given.
  EXPECT_EQ(ps["modeAdts"], "0x9585017");
  EXPECT_EQ(ps["modeRaw"], "0xa585017");
  EXPECT_EQ(ps["canPlay"]["channels"], 1);
  EXPECT_EQ(ps["canPlay"]["result"], true);

  const Json raw = qelJson({"aac", "--bytes", "07 ab e8 fb", "--json"});
  EXPECT_EQ(raw.count("fromMode"), 0u);
  EXPECT_EQ(raw["codecId"], 7);
  EXPECT_EQ(raw["aacTypeName"], "band replication + parametric stereo");
  // The low ten bits of the middle two bytes hold the rate in thousands: 0xabe8 gives 0x3e8, or
  // 1000. In the case above, 0x5850 gives 0x050, or 80.
  EXPECT_EQ(raw["bitRate"], 1000000);
  EXPECT_EQ(raw["samplingFrequency"], 8000);
  EXPECT_EQ(raw["channelConfig"], 7);
  EXPECT_EQ(raw["modeRaw"], "0xaabe8fb");
  // Channel configuration 7 stands for eight channels, so the two numbers differ here, unlike
  // configuration 1 above.
  EXPECT_EQ(raw["canPlay"]["channels"], 8);
  EXPECT_EQ(raw["canPlay"]["result"], false);
}

TEST(QelAac, CanPlayFollowsFrequencyAndOptions) {
  // These bytes differ from those of the two option cases below only in the last digit, the
  // frequency index: 0 here, 4 there.
  EXPECT_EQ(qelJson({"aac", "--bytes", "02505020", "--json"})["canPlay"]["result"], false);
  EXPECT_EQ(qelJson({"aac", "--bytes", "02505020", "--json"})["playableFrequency"], false);
  EXPECT_EQ(
      qelJson({"aac", "--bytes", "02505024", "--profile", "5", "--json"})["canPlay"]["result"],
      false);
  EXPECT_EQ(
      qelJson({"aac", "--bytes", "02505024", "--variant", "1", "--json"})["canPlay"]["result"],
      true);
}

TEST(QelAac, Errors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  // A mode of the wrong kind is echoed in decimal here, so 0x0B000000 appears as 184549376. The
  // two bad byte strings fail differently: one is a byte short, the other has the right length but
  // a digit that is not hexadecimal.
  const std::vector<Case> cases = {
      {{"aac", "0x0B000000"}, 1, "qel: Invalid VBL/AAC Codec ID: 184549376\n"},
      {{"aac", "5"}, 1, "qel: Invalid VBL/AAC Codec ID: 5\n"},
      {{"aac"}, 2, "MODE or --bytes"},
      {{"aac", "--bytes", "025050"}, 2, "expected 4 bytes"},
      {{"aac", "--bytes", "0250502g"}, 2, "expected 4 bytes"},
      {{"aac", "0x09505024", "--bytes", "02505024"}, 2, "excludes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const QelRun run = qel(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("qel: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
  }
}

}  // namespace
