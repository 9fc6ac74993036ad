/*
 * Runs `qel ea3 decode` on headers built in memory and compares the decoded fields, the derived
 * codec parameters and the error texts. The tests start from a zero-filled 96-byte header, patch
 * the bytes they care about, and pass it on as hexadecimal text or as a file. Good headers are
 * read back as JSON, where a codec that cannot be translated appears as an error entry beside the
 * plain fields. Malformed input is judged by exit status and stderr instead, with stdout expected
 * to stay empty.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/tool_runner.h"

namespace {

using qel::tool::Json;

using qel::test::qel;
using qel::test::qelJson;
using qel::test::QelRun;

// A reset header with the given bytes 32-35 and 48-51.
std::vector<std::uint8_t> header(std::vector<std::uint8_t> codec, std::vector<std::uint8_t> core) {
  // The copies below do not check lengths: `codec` may hold at most 64 bytes and `core` at most
  // 48, or they run past the 96. An empty `core` leaves its bytes zero.
  std::vector<std::uint8_t> h(96, 0);
  h[0] = 'E';
  h[1] = 'A';
  h[2] = '3';
  h[3] = 1;
  // Gives the size 0x0060, which decodes as headerSize 96.
  h[5] = 0x60;
  h[7] = 0x01;
  std::copy(codec.begin(), codec.end(), h.begin() + 32);
  std::copy(core.begin(), core.end(), h.begin() + 48);
  return h;
}

// The separator goes between bytes and not after the last: 96 bytes give 192 characters without
// one and 287 with a space.
std::string toHex(const std::vector<std::uint8_t>& bytes, const char* separator = "") {
  std::string text;
  // Two digits and the terminating zero that snprintf adds.
  char pair[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += separator;
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

Json decodeJson(const std::string& input) { return qelJson({"ea3", "decode", "--json", input}); }

class Ea3DecodeTest : public qel::test::TempFolderTest {};

TEST_F(Ea3DecodeTest, DecodesFieldsChecksAndParam) {
  std::vector<std::uint8_t> bytes = header({0x21, 0x91, 0x08, 0x5C}, {0x01, 0x00, 0x28, 0x5C});
  // Bytes 6 and 7 together are the eid, so this replaces the 0x0001 that header() sets with
  // 0xffff.
  bytes[6] = 0xFF;
  bytes[7] = 0xFF;
  bytes[43] = 100;  // lossless SU count
  bytes[47] = 0xFD;
  const Json j = decodeJson(toHex(bytes));
  EXPECT_EQ(j["magic"], "EA3");
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["headerSize"], 96);
  EXPECT_EQ(j["eid"], "0xffff");
  EXPECT_EQ(j["plain"], true);
  EXPECT_EQ(j["codecId"], 33);
  EXPECT_EQ(j["codecInfo"], "91 08 5c");
  EXPECT_EQ(j["coreCodec"], "01 00 28 5c");
  EXPECT_EQ(j["losslessTotalSuCount"], 100);
  // From the count of 100 come 98 units of 2048 samples, plus 0x85C, the digits of the codec info
  // bytes 08 5c: 200704 + 2140 = 202844.
  EXPECT_EQ(j["losslessTotalSamples"], 98 * 2048 + 0x85C);
  // Byte 47 is read as signed, so 0xFD is 253 - 256 = -3.
  EXPECT_EQ(j["relativeVolume"], -3);
  EXPECT_EQ(j["verify"], true);
  EXPECT_EQ(j["canPlay"], true);
  EXPECT_EQ(j["canConvert"], true);
  EXPECT_EQ(j["ov3Param"]["modeDecimal"], 24);
  EXPECT_EQ(j["ov3Param"]["codecType"], 7);
  EXPECT_EQ(j["ov3Param"]["suSize"], 744);
  EXPECT_FALSE(j.contains("ov3ParamError"));

  // The same header as a raw file, and as spaced hexadecimal, decode the same.
  qel::test::writeBytes(path("header.bin"), bytes);
  EXPECT_EQ(decodeJson(path("header.bin").string()), j);
  EXPECT_EQ(decodeJson(toHex(bytes, " ")), j);

  const QelRun text = qel({"ea3", "decode", toHex(bytes)});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("canConvert:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("exactBitRate:"), std::string::npos) << text.out;
}

TEST_F(Ea3DecodeTest, UntranslatableHeaderStillShowsItsFields) {
  const Json j = decodeJson(toHex(header({0x00, 0x00, 0x00, 0x00}, {})));
  // A header can verify and still be unplayable: here the parameters fail on a frame length of 0,
  // and the record carries ov3ParamError in place of ov3Param.
  EXPECT_EQ(j["verify"], true);
  EXPECT_EQ(j["canPlay"], false);
  EXPECT_FALSE(j.contains("ov3Param"));
  EXPECT_EQ(j["ov3ParamError"]["code"], 14);
  EXPECT_TRUE(
      j["ov3ParamError"]["text"].get<std::string>().ends_with("OVP/OV3: invalid frameLength: 0"));

  // A lossless core that is lossless again is refused, not followed.
  const Json loop = decodeJson(toHex(header({0x21, 0x91, 0x00, 0x00}, {0x21, 0x91, 0x00, 0x00})));
  EXPECT_TRUE(loop["ov3ParamError"]["text"].get<std::string>().ends_with(
      "unsupported AUX codec-info: 0x21910000"));

  // MP3 names no mode.
  const Json mp3 = decodeJson(toHex(header({0x03, 0x00, 0xD9, 0x14}, {})));
  EXPECT_EQ(mp3["ov3Param"]["modeDecimal"], -1);
  EXPECT_EQ(mp3["ov3Param"]["bitRate"], 128000);
}

TEST_F(Ea3DecodeTest, BadInput) {
  qel::test::writeBytes(path("short.bin"), std::vector<std::uint8_t>(95, 0));
  // A well-formed header as 192 digits, from which the bad hexadecimal cases are made by one small
  // change each.
  const std::string hex96 = toHex(header({0x00, 0x00, 0x20, 0x30}, {}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  // Dropping a digit leaves 191, adding "00" makes 97 bytes, and "zz" keeps the length right so
  // that the characters alone are at fault. A path that does not exist gets the same message as
  // bad hexadecimal. Leaving the argument out is a usage error, hence status 2 and not 1.
  const Case cases[] = {
      {"short file", {"ea3", "decode", path("short.bin").string()}, 1, "95 bytes"},
      {"odd hex", {"ea3", "decode", hex96.substr(1)}, 1, "neither a 96-byte file"},
      {"long hex", {"ea3", "decode", hex96 + "00"}, 1, "neither a 96-byte file"},
      {"not hex", {"ea3", "decode", "zz" + hex96.substr(2)}, 1, "neither a 96-byte file"},
      {"missing file", {"ea3", "decode", path("none.bin").string()}, 1, "neither a 96-byte file"},
      {"no argument", {"ea3", "decode"}, 2, "HEX|FILE96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QelRun r = qel(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

}  // namespace
