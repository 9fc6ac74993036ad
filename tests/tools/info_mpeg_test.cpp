/*
 * Runs qel info on MPEG samples and checks the JSON record, the text blocks, the lines on standard
 * error and the exit status. The table test compares bare files and RIFF containers with known
 * header values. The fixture test writes damaged files to a temporary folder and names them beside
 * a good and a missing one, so that a refused file is seen to cost an error and not the other
 * files' results. The status is 0 when the one file is described, 1 when a file is refused and 2
 * when none is named.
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
using qel::test::QelRun;
using qel::test::sample;

TEST(InfoMpegTest, DescribesEveryMpegSample) {
  struct Case {
    const char* file;
    const char* container;
    // Byte offset from the start of the file, container headers, tags and junk included: 0 for a
    // plain stream, 70 in mpeg1_layer3.wav.
    std::uint32_t firstFrame;
    const char* version;
    int layer, bitRate, frequency, frameSize;
    const char* channelMode;
  };
  const Case cases[] = {
      {"mpeg1_layer1.mp1", "bare", 0, "MPEG-1", 1, 384000, 44100, 416, "stereo"},
      {"mpeg1_layer2.mp2", "bare", 0, "MPEG-1", 2, 192000, 48000, 576, "stereo"},
      {"mpeg1_layer3.mp3", "bare", 0, "MPEG-1", 3, 128000, 44100, 417, "joint stereo"},
      {"mpeg2_layer1.mp1", "bare", 0, "MPEG-2", 1, 96000, 22050, 208, "single channel"},
      {"mpeg2_layer2.mp2", "bare", 0, "MPEG-2", 2, 64000, 24000, 384, "stereo"},
      {"mpeg2_layer3.mp3", "bare", 0, "MPEG-2", 3, 64000, 22050, 208, "joint stereo"},
      {"mpeg25_layer1.mp1", "bare", 0, "MPEG-2.5", 1, 64000, 11025, 276, "stereo"},
      {"mpeg25_layer2.mp2", "bare", 0, "MPEG-2.5", 2, 32000, 12000, 384, "single channel"},
      {"mpeg25_layer3.mp3", "bare", 0, "MPEG-2.5", 3, 16000, 8000, 144, "single channel"},
      {"mpeg1_layer3_junk.mp3", "bare", 100, "MPEG-1", 3, 128000, 44100, 417, "joint stereo"},
      {"mpeg1_layer3_id3.mp3", "bare", 63, "MPEG-1", 3, 128000, 44100, 417, "joint stereo"},
      {"mpeg2_layer3_id3footer.mp3", "bare", 62, "MPEG-2", 3, 64000, 22050, 208, "joint stereo"},
      {"mpeg1_layer3.wav", "RIFF WAVE", 70, "MPEG-1", 3, 128000, 44100, 417, "joint stereo"},
      {"mpeg1_layer2.wav", "RIFF WAVE", 96, "MPEG-1", 2, 192000, 48000, 576, "stereo"},
      {"mpeg2_layer3_id3.wav", "RIFF WAVE", 154, "MPEG-2", 3, 64000, 22050, 208, "joint stereo"},
      {"mpeg2_layer2.rmp", "RIFF RMP3", 20, "MPEG-2", 2, 64000, 24000, 384, "stereo"},
      {"mpeg25_layer3_id3.rmp", "RIFF RMP3", 72, "MPEG-2.5", 3, 16000, 8000, 144, "single channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QelRun run = qel({"info", "--json", sample(c.file)});
    // Ends the whole test, not just this case, since the output of a failed run may not parse as
    // JSON.
    ASSERT_EQ(run.status, 0) << run.err;
    const Json record = Json::parse(run.out);
    EXPECT_EQ(record["format"], "MPEG audio");
    EXPECT_EQ(record["container"], c.container);
    EXPECT_EQ(record["firstFrame"], c.firstFrame);
    EXPECT_EQ(record["version"], c.version);
    EXPECT_EQ(record["layer"], c.layer);
    EXPECT_EQ(record["bitRate"], c.bitRate);
    EXPECT_EQ(record["samplingFrequency"], c.frequency);
    EXPECT_EQ(record["frameSize"], c.frameSize);
    EXPECT_EQ(record["channelMode"], c.channelMode);
    EXPECT_TRUE(record["mode"].is_null());
    EXPECT_EQ(record["ov3Param"]["codecTypeName"], "MP3");
    EXPECT_EQ(record["ov3Param"]["bitRate"], c.bitRate);
    EXPECT_EQ(record["ov3Param"]["samplingFrequency"], c.frequency);
  }
}

// A suite of its own, because googletest does not let TEST and TEST_F share a suite name.
class InfoFilesTest : public qel::test::TempFolderTest {};

TEST_F(InfoFilesTest, EachFileGetsABlockOrAnError) {
  std::vector<std::uint8_t> otherWave = qel::test::readBytes(sample("mpeg1_layer3.wav"));
  // The format tag follows the 12-byte RIFF header and the 8-byte fmt chunk header, at 12 + 8 =
  // 20; 0x55 marks MPEG layer III.
  otherWave[20] = 0x55;
  otherWave[62] = 'x';  // the data chunk's name is gone: a layer III wave with no data
  qel::test::writeBytes(path("nodata.wav"), otherWave);
  std::vector<std::uint8_t> cut = qel::test::readBytes(sample("mpeg1_layer3.wav"));
  // The data chunk's name starts at 62, so 60 bytes stop short of it.
  cut.resize(60);  // the data chunk's header is gone
  qel::test::writeBytes(path("cut.wav"), cut);
  qel::test::writeBytes(path("text.txt"), std::vector<std::uint8_t>(500, 'a'));

  const std::string good = sample("mpeg1_layer3.mp3");
  const std::string missing = path("missing.mp3").string();
  const std::vector<std::string> files = {good, path("nodata.wav").string(),
                                          path("cut.wav").string(), path("text.txt").string(),
                                          missing};
  std::vector<std::string> args = {"info", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  const QelRun run = qel(args);
  // One refused file is enough for status 1, although the first file is described.
  EXPECT_EQ(run.status, 1);
  const Json records = Json::parse(run.out);
  // Records are matched to files by position below, so the counts must agree before any is
  // indexed.
  ASSERT_EQ(records.size(), files.size());
  EXPECT_EQ(records[0]["firstFrame"], 0);
  // A broken WAVE file keeps the library's reason.
  const char* const errors[] = {nullptr, "Invalid WAVE file", "Invalid WAVE file",
                                "not a recognised audio header", "not found"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(records[i]["file"], files[i]);
    // The same prefix serves both branches: it must be absent from standard error for the good
    // file and present for a refused one.
    const std::string line = "qel: " + files[i] + ": ";
    if (errors[i] == nullptr) {
      EXPECT_FALSE(records[i].contains("error"));
      EXPECT_EQ(run.err.find(line), std::string::npos);
    } else {
      EXPECT_NE(records[i]["error"].get<std::string>().find(errors[i]), std::string::npos);
      EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    }
  }

  // Text: one block for each readable file, the errors on stderr.
  const QelRun text = qel({"info", good, sample("mpeg2_layer2.rmp"), missing});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("firstFrame:        0\n"), std::string::npos) << text.out;
  // The empty line before the second block is part of the check: blocks are separated, not run
  // together.
  EXPECT_NE(text.out.find("\n\nfile:              " + sample("mpeg2_layer2.rmp")),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.err.find("qel: " + missing + ": The file or object was not found.\n"),
            std::string::npos);
}

TEST(InfoMpegTest, SingleFileStatus) {
  EXPECT_EQ(qel({"info", sample("mpeg25_layer2.mp2")}).status, 0);
  const QelRun run = qel({"info", std::string(QEL_SOURCE_DIR) + "/CMakeLists.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("not a recognised audio header"), std::string::npos);
  // No file named is a usage error, kept apart from status 1 for a refused file.
  EXPECT_EQ(qel({"info"}).status, 2);
}

}  // namespace
