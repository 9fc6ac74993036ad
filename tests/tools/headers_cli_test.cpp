/*
 * Checks what `qel info` reports for EA3, OVP, WAVE and WMA headers, and that the `ea3 new`, `ea3
 * set` and `ovp new` commands write headers which `info` reads back. The read tests work on the
 * sample files, with broken variants made by patching a copy in the test's own folder. The write
 * tests compare whole files byte by byte, so a change outside the intended fields shows up.
 * Failure tests take a snapshot of the files, and one of the folder listing too, before the
 * command and expect the same afterwards.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::readBytes;
using qel::test::writeBytes;
using qel::tool::Json;
using Bytes = std::vector<std::uint8_t>;

using qel::test::qel;
using qel::test::qelJson;
using qel::test::QelRun;
using qel::test::sample;

Json infoJson(const std::string& file) { return qelJson({"info", "--json", file}); }

// The files in a folder, so a test can tell that no temporary was left behind.
std::vector<std::string> listing(const std::filesystem::path& folder) {
  // Directory iteration has no fixed order, so the names are sorted to let two listings be
  // compared with ==.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HeadersInfoTest, DescribesEveryHeaderSample) {
  struct Case {
    const char* file;
    const char* format;
    std::int32_t mode;
  };
  const Case cases[] = {
      {"ea3_ov3_id3.ea3", "ea3", 2},
      {"ea3_ovx_ea3tag.ea3", "ea3", 18},
      {"ovp_ov3.ovp", "ovp", 5},
      {"wave_ov3.wav", "wave-ov3", 5},
  };
  // The mode is reported twice, once read from the header and once in the derived parameters, and
  // both have to agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Json record = infoJson(sample(c.file));
    EXPECT_EQ(record["format"], c.format);
    EXPECT_EQ(record["mode"], c.mode);
    EXPECT_EQ(record["ov3Param"]["modeDecimal"], c.mode);
  }
  const Json ea3 = infoJson(sample("ea3_ov3_id3.ea3"));
  EXPECT_EQ(ea3["tagSize"], 57);
  EXPECT_EQ(ea3["codecInfo"], "02 20 18");
  EXPECT_EQ(ea3["qlaFile"], true);
  EXPECT_EQ(ea3["ov3Param"]["channelMode"], 1);
  const Json ovx = infoJson(sample("ea3_ovx_ea3tag.ea3"));
  EXPECT_EQ(ovx["tagSize"], 1024);
  const Json ovp = infoJson(sample("ovp_ov3.ovp"));
  EXPECT_EQ(ovp["totalSf"], 8);
  EXPECT_EQ(ovp["kbxVersion"], 1);
  const Json wave = infoJson(sample("wave_ov3.wav"));
  EXPECT_EQ(wave["dataOffset"], 60);
  EXPECT_EQ(wave["dataSize"], 3072);
  EXPECT_EQ(wave["dataComplete"], true);
  const Json wma = infoJson(sample("wma_data_object.wma"));
  EXPECT_EQ(wma["format"], "wma");
  EXPECT_EQ(wma["dataObjectOffset"], 30);
  EXPECT_EQ(wma["dataObjectSize"], 1074);
  // A plain MPEG-in-RIFF file still goes to its own recogniser.
  EXPECT_EQ(infoJson(sample("mpeg1_layer3.wav"))["format"], "MPEG audio");
}

TEST(HeadersInfoTest, RecognisesEverySample) {
  // One header is refused on purpose (its lossless core has no pair); every other sample is
  // some recogniser's format.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(QEL_SOURCE_DIR) + "/samples")) {
    // The folder is walked rather than listed by name, so a sample added later is tested without a
    // change here, and fails unless `info` accepts it.
    const std::string file = entry.path().string();
    SCOPED_TRACE(file);
    const QelRun run = qel({"info", file});
    if (entry.path().filename() == "ea3_header_core_loop.bin") {
      EXPECT_NE(run.err.find("unsupported AUX codec-info"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
}

class HeadersCliTest : public qel::test::TempFolderTest {};

TEST_F(HeadersCliTest, BrokenHeadersFailAndOthersGoOn) {
  Bytes wave = readBytes(sample("wave_ov3.wav"));
  // The offset is the 12-byte RIFF header, the 8-byte chunk header and 24 bytes into the format
  // data, which makes byte 44.
  wave[12 + 8 + 24] = 1;  // joint fields 1 and 0
  const std::string broken = path("broken.wav").string();
  writeBytes(broken, wave);
  Bytes wma = readBytes(sample("wma_data_object.wma"));
  wma.resize(wma.size() - 1);  // the data object now runs past the end
  const std::string cut = path("cut.wma").string();
  writeBytes(cut, wma);
  // The good file stands between the two bad ones, so its record proves that the first error did
  // not end the run. One failure is enough for status 1, yet stdout still holds a JSON array with
  // a record for each argument, in order.
  const QelRun run = qel({"info", "--json", broken, sample("ovp_ov3.ovp"), cut});
  EXPECT_EQ(run.status, 1);
  const Json records = Json::parse(run.out);
  // ASSERT, because the lines below index the array.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(records[0]["error"].get<std::string>().find("wave-ov3: not supported joint"),
            std::string::npos);
  EXPECT_EQ(records[1]["format"], "ovp");
  EXPECT_TRUE(records[2].contains("error"));
}

TEST_F(HeadersCliTest, Ea3WritersRoundTrip) {
  const std::string file = path("new.ea3").string();
  ASSERT_EQ(qel({"ea3", "new", "--mode", "5", "--tag", "-o", file}).status, 0);
  Json record = infoJson(file);
  EXPECT_EQ(record["format"], "ea3");
  EXPECT_EQ(record["tagSize"], 32);
  EXPECT_EQ(record["mode"], 5);
  // The 32-byte tag and the 96-byte header, with nothing after them.
  EXPECT_EQ(readBytes(file).size(), 128u);

  // Audio after the header, which `set` must leave alone, as it must the tag.
  Bytes bytes = readBytes(file);
  // A nonzero filler, so that audio overwritten with zeros would be noticed. The file is now 128 +
  // 300 = 428 bytes.
  const Bytes audio(300, 0x6B);
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  writeBytes(file, bytes);
  // The mode may be given in hexadecimal: 0x12 is the 18 expected below.
  ASSERT_EQ(qel({"ea3", "set", file, "--mode", "0x12"}).status, 0);
  record = infoJson(file);
  EXPECT_EQ(record["mode"], 18);
  EXPECT_EQ(record["codecInfo"], "00 28 5c");
  const Bytes after = readBytes(file);
  // The loop indexes both buffers with one counter, so unequal sizes have to stop the test here.
  ASSERT_EQ(after.size(), bytes.size());
  // The tag moves header bytes 32 to 35 to file bytes 64 to 67, and those four are left out of the
  // comparison. The tag, the rest of the header and the 300 audio bytes must match.
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Only the codec id and codec info (header bytes 32-35) change from mode 5 to mode 18.
    if (i < 32 + 32 || i >= 32 + 36) {
      EXPECT_EQ(after[i], bytes[i]) << "byte " << i;
    }
  }
  // Without the tag the header starts the file.
  const std::string bare = path("bare.ea3").string();
  ASSERT_EQ(qel({"ea3", "new", "--mode", "22", "-o", bare}).status, 0);
  EXPECT_EQ(infoJson(bare)["tagSize"], 0);
  EXPECT_EQ(infoJson(bare)["mode"], 22);
}

TEST_F(HeadersCliTest, OvpWriterRoundTrip) {
  const std::string file = path("new.ovp").string();
  ASSERT_EQ(qel({"ovp", "new", "--mode", "2", "-o", file}).status, 0);
  const Json record = infoJson(file);
  EXPECT_EQ(record["format"], "ovp");
  EXPECT_EQ(record["tag"], "O3D ");
  EXPECT_EQ(record["mode"], 2);
  // Without --tag the file is the bare 96-byte header; the tagged one below has 32 bytes in front
  // of it.
  EXPECT_EQ(readBytes(file).size(), 96u);
  const std::string tagged = path("tagged.ovp").string();
  ASSERT_EQ(qel({"ovp", "new", "--mode", "18", "--tag", "-o", tagged}).status, 0);
  EXPECT_EQ(infoJson(tagged)["tagSize"], 32);
  EXPECT_EQ(infoJson(tagged)["mode"], 18);
}

TEST_F(HeadersCliTest, FailedWritesLeaveTheFileAsItWas) {
  const std::string ea3 = path("keep.ea3").string();
  ASSERT_EQ(qel({"ea3", "new", "--mode", "5", "-o", ea3}).status, 0);
  const Bytes before = readBytes(ea3);
  const std::string ovp = path("keep.ovp").string();
  // Three bytes that are no OVP header: any write to this file, even a complete and valid one,
  // would change them.
  writeBytes(ovp, Bytes{1, 2, 3});
  // Taken once both files exist and before any failing command, so a temporary or a half-made
  // output left behind shows as an extra name.
  const std::vector<std::string> names = listing(folder());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* text;
  };
  // Modes 35 and -1 are refused as modes. Modes 21, 0 and 16 get past that check and are refused
  // by the header type, each with its own message. The last case fails on the path, whose folder
  // does not exist.
  const Case cases[] = {
      {"ea3 new with an invalid mode",
       {"ea3", "new", "--mode", "35", "-o", ea3},
       "invalid ov3-mode"},
      {"ea3 new with a mode the header cannot hold",
       {"ea3", "new", "--mode", "21", "-o", ea3},
       "invalid content type"},
      {"ea3 set with an invalid mode", {"ea3", "set", ea3, "--mode", "-1"}, "invalid ov3-mode"},
      {"ovp new with a slow OV3 mode",
       {"ovp", "new", "--mode", "0", "-o", ovp},
       "Ovp::Header: invalid bitrate: 33000"},
      {"ovp new with LPCM", {"ovp", "new", "--mode", "16", "-o", ovp}, "invalid content type: 4"},
      {"ea3 new into a missing folder",
       {"ea3", "new", "--mode", "5", "-o", path("no/such.ea3").string()},
       "no/such.ea3"},
  };
  // Both files and the listing are checked after each case, whichever file the case named, so the
  // SCOPED_TRACE of the first failure points at the command that did the damage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QelRun run = qel(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
    EXPECT_EQ(readBytes(ea3), before);
    EXPECT_EQ(readBytes(ovp), (Bytes{1, 2, 3}));
    EXPECT_EQ(listing(folder()), names);
  }
  // Setting a file that is not an EA3 file at all fails before anything is written.
  const QelRun missing = qel({"ea3", "set", path("absent.ea3").string(), "--mode", "5"});
  EXPECT_EQ(missing.status, 1);
  // The whole of stderr is compared, so a second message or a different prefix fails too.
  EXPECT_EQ(missing.err,
            "qel: " + path("absent.ea3").string() + ": The file or object was not found.\n");
}

TEST_F(HeadersCliTest, SetRefusedWhileAnotherProcessHoldsTheFile) {
  const std::string file = path("held.ea3").string();
  ASSERT_EQ(qel({"ea3", "new", "--mode", "5", "-o", file}).status, 0);
  const Bytes before = readBytes(file);
  qel::test::Child reader({"hold-open", file, "reader"});
  // The child has to have the file open before `set` runs; without this wait the command could get
  // in first and succeed.
  ASSERT_TRUE(reader.waitReady());
  const QelRun run = qel({"ea3", "set", file, "--mode", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qel: " + file +
                         ": The file is in use by another opener whose sharing mode forbids this "
                         "access.\n");
  // The refusal must come before any byte is written, not halfway through.
  EXPECT_EQ(readBytes(file), before);
  reader.send("done");
  // Waiting for the child to exit makes sure its hold on the file is gone before the retry.
  EXPECT_EQ(reader.wait(), 0);
  // The same command now succeeds, which shows that the open reader was the reason for the refusal
  // and not the mode or the file.
  EXPECT_EQ(qel({"ea3", "set", file, "--mode", "2"}).status, 0);
  EXPECT_EQ(infoJson(file)["mode"], 2);
}

}  // namespace
