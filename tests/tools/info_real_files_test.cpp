// qel info beside ffprobe and mediainfo on files that encoders make: MPEG audio with and without
// info frames and tags, M4A laid out three ways, PCM WAV and WMA. Skips visibly when the tools
// are missing (make ci-deps installs them).
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <qelutils/mp4.h>
#include <qelutils/text.h>

#include "output.h"
#include "support/test_support.h"
#include "tools/qel_binary.h"

namespace {

using qel::test::BinaryRun;
using qel::test::runProgram;
using qel::test::runQelBinary;
using qel::tool::Json;

// Makes one source tone for each test; the tests encode it with other programs and compare what
// qel reports with what ffprobe and mediainfo say of the same file.
class InfoRealFilesTest : public qel::test::TempFolderTest {
 protected:
  void SetUp() override {
    // The base class goes first, as path() is used below for the tone.
    qel::test::TempFolderTest::SetUp();
    for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo", "lame", "sox"}) {
      // command -v exits non-zero when the shell can't find the tool. A skip in SetUp also keeps
      // the test body from running.
      if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << tool << " is not installed (make ci-deps installs it)";
      }
    }
    wav_ = path("tone.wav").string();
    // No input file (-n): sox synthesizes 1.5 s of a 440 Hz sine, stereo, 16 bits at 44100 Hz,
    // which is 66150 samples a channel.
    ASSERT_EQ(run("sox",
                  {"-n", "-r", "44100", "-c", "2", "-b", "16", wav_, "synth", "1.5", "sine", "440"})
                  .status,
              0);
  }
  BinaryRun run(const std::string& program, const std::vector<std::string>& args) {
    return runProgram(program, args, folder());
  }
  // A failed run is recorded as a test failure and gives an empty object, so the parser never sees
  // the output of a failed run.
  Json info(const std::string& file) {
    const BinaryRun r = runQelBinary({"info", "--json", file}, folder());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? Json::parse(r.out) : Json::object();
  }
  // One ffprobe entry of the first audio stream ("stream=KEY") or of the format.
  std::string probe(const std::string& file, const std::string& entry) {
    // nw=1 drops the section wrappers and nk=1 the keys, which leaves the bare value; with the
    // line ends trimmed below it can be compared as text or given to stod.
    std::string out = run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                      entry, "-of", "default=nw=1:nk=1", file})
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The template is a section and a field, such as "Audio;%BitRate%"; mediainfo then prints that
  // value alone.
  std::string media(const std::string& file, const std::string& inform) {
    std::string out = run("mediainfo", {"--Inform=" + inform, file}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The source tone, set by SetUp and only read by the tests.
  std::string wav_;
};

// Each case encodes the tone its own way, then checks the mode and the origin of the duration
// against the table, and the numbers against the peers.
TEST_F(InfoRealFilesTest, MpegAudioAgreesWithPeers) {
  const std::string mono = path("mono.wav").string();
  ASSERT_EQ(run("sox", {wav_, "-c", "1", mono}).status, 0);
  const std::string shortWav = path("short.wav").string();
  // 0.08 s is 3528 samples, little more than three frames of 1152, so the info frame is tested on
  // a very short stream.
  ASSERT_EQ(run("sox", {wav_, shortWav, "trim", "0", "0.08"}).status, 0);
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;  // the output file follows
    // The expected durationSource: "xing" when an info frame gives the length, constant bit rate
    // included, and "frames" when there is none.
    const char* source;
    const char* mode;
    const char* bitRateMode;
  } cases[] = {
      {"lame CBR joint",
       "lame",
       {"--quiet", "-b", "128", "-m", "j", wav_},
       "xing",
       "joint stereo",
       "constant"},
      {"lame VBR", "lame", {"--quiet", "-V", "5", wav_}, "xing", "joint stereo", "variable"},
      {"lame mono", "lame", {"--quiet", "-b", "64", mono}, "xing", "single channel", "constant"},
      {"lame short",
       "lame",
       {"--quiet", "-b", "128", shortWav},
       "xing",
       "joint stereo",
       "constant"},
      {"ffmpeg VBR",
       "ffmpeg",
       {"-v", "error", "-i", wav_, "-c:a", "libmp3lame", "-q:a", "4"},
       "xing",
       "joint stereo",
       "variable"},
      {"ffmpeg CBR no info frame",
       "ffmpeg",
       {"-v", "error", "-i", wav_, "-c:a", "libmp3lame", "-b:a", "96k", "-write_xing", "0"},
       "frames",
       "joint stereo",
       "constant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(std::string(c.name) + ".mp3").string();
    // The table is const, so the output path goes on a copy; both encoders take it last.
    std::vector<std::string> args = c.args;
    args.push_back(out);
    ASSERT_EQ(run(c.program, args).status, 0);
    const Json r = info(out);
    ASSERT_EQ(r["format"], "MPEG audio");
    EXPECT_EQ(r["durationSource"], c.source);
    EXPECT_EQ(r["channelMode"], c.mode);
    EXPECT_EQ(r["bitRateMode"], c.bitRateMode);
    EXPECT_EQ(std::to_string(r["samplingFrequency"].get<int>()), probe(out, "stream=sample_rate"));
    EXPECT_EQ(std::to_string(r["channels"].get<int>()), probe(out, "stream=channels"));
    // An MPEG-1 layer III frame holds 1152 samples, so the durations may differ by one frame: 1152
    // / 44100 = 0.026 s.
    const double frame = 1152.0 / r["samplingFrequency"].get<double>();
    EXPECT_NEAR(r["duration"].get<double>(), std::stod(probe(out, "format=duration")), frame);
    if (std::string(c.source) == "frames") {
      // Asked to be quick, a stream without an info frame is estimated from its size.
      const BinaryRun fast = runQelBinary({"info", "--json", "--fast", out}, folder());
      const Json e = Json::parse(fast.out);
      EXPECT_EQ(e["durationSource"], "estimate");
      EXPECT_NEAR(e["duration"].get<double>(), r["duration"].get<double>(), frame);
    }
    // A variable stream's average: ffprobe's (the bytes over the duration) within 2%, and
    // mediainfo's (which leaves the info frame and tags out) within 10%.
    const double peer = std::stod(media(out, "Audio;%BitRate%"));
    // Only a variable stream is judged by averageBitRate; a constant one must match mediainfo's
    // figure exactly, through bitRate.
    if (std::string(c.bitRateMode) == "variable") {
      const double probed = std::stod(probe(out, "format=bit_rate"));
      EXPECT_NEAR(r["averageBitRate"].get<double>(), probed, probed * 0.02);
      EXPECT_NEAR(r["averageBitRate"].get<double>(), peer, peer * 0.1);
      const BinaryRun brief = runQelBinary({"info", "--brief", out}, folder());
      // The brief line must show the average as its bitRate, cut to a whole number as get<int>()
      // does here.
      EXPECT_NE(brief.out.find("bitRate " + std::to_string(r["averageBitRate"].get<int>())),
                std::string::npos)
          << brief.out;
    } else {
      EXPECT_EQ(r["bitRate"].get<double>(), peer);
    }
  }
}

// Writes the same fields as ID3v2.3, ID3v1.1 and ID3v2.4 and expects the same names and text back
// from each.
TEST_F(InfoRealFilesTest, Id3TagsAreRead) {
  const std::string title = "Tit\xc3\xa9 \xe2\x98\x83";  // non-Latin-1 as well
  // Option and value pairs, 14 entries with the title's value second; the index arithmetic below
  // depends on this count and order.
  const std::vector<std::string> lameTags = {"--tt",  title,  "--ta", "Someone", "--tl",
                                             "Album", "--ty", "2021", "--tn",    "7",
                                             "--tg",  "Rock", "--tc", "A note"};
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* key;  // "id3v2" or "id3v1"
    const char* version;
  } cases[] = {
      {"lame v2.3", "lame", {"--quiet", "--id3v2-only", "--id3v2-utf16"}, "id3v2", "2.3.0"},
      {"lame v1.1", "lame", {"--quiet", "--id3v1-only"}, "id3v1", "1.1"},
      {"ffmpeg v2.4", "ffmpeg", {"-id3v2_version", "4"}, "id3v2", "2.4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(std::string(c.name) + ".mp3").string();
    const bool v1 = std::string(c.key) == "id3v1";
    std::vector<std::string> args = c.args;
    if (c.program == "lame") {
      args.insert(args.end(), lameTags.begin(), lameTags.end());
      // Must run before the source is appended. There are 2 + 14 = 16 arguments here, so 16 - 13 =
      // 3 is the value after --quiet, --id3v1-only and --tt.
      if (v1) args[args.size() - 13] = "Plain title";  // ID3v1 holds Latin-1 only
      args.push_back(wav_);
    } else {
      // Put in front, so that -id3v2_version comes after the input and applies to the output file.
      args.insert(args.begin(), {"-v", "error", "-i", wav_, "-c:a", "libmp3lame"});
      for (const std::string& tag :
           {"title=" + title, std::string("artist=Someone"), std::string("album=Album"),
            std::string("track=7"), std::string("date=2021"), std::string("genre=Rock"),
            std::string("comment=A note")}) {
        // ffmpeg takes one -metadata option for each key=value pair.
        args.push_back("-metadata");
        args.push_back(tag);
      }
    }
    args.push_back(out);
    ASSERT_EQ(run(c.program, args).status, 0);
    const Json r = info(out);
    // Stops here with the whole record printed when the tag is absent, before its fields are read.
    ASSERT_TRUE(r.contains(c.key)) << r.dump();
    const Json& t = r[c.key];
    EXPECT_EQ(t["version"], c.version);
    EXPECT_EQ(t["title"], v1 ? "Plain title" : title);
    EXPECT_EQ(t["artist"], "Someone");
    EXPECT_EQ(t["album"], "Album");
    EXPECT_EQ(t["track"], "7");
    // Given as "date" to ffmpeg and as --ty to lame, but reported as the year from either.
    EXPECT_EQ(t["year"], "2021");
    // ID3v1 stores the genre as a one-byte number, so there the name has to come from the genre
    // list.
    EXPECT_EQ(t["genre"], "Rock");
    EXPECT_EQ(t["comment"], "A note");
    EXPECT_EQ(t["title"].get<std::string>(), media(out, "General;%Title%"));
  }
}

TEST_F(InfoRealFilesTest, M4aWavAndWmaAgreeWithPeers) {
  // The three M4A cases place the index before the audio (+faststart), after it (the default), and
  // in fragments behind an empty moov.
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Null leaves the codec unchecked, as for WMA; the numbers are still compared.
    const char* codec;
  } cases[] = {
      {"first.m4a", {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"}, "AAC"},
      {"last.m4a", {"-c:a", "aac"}, "AAC"},
      {"fragmented.m4a", {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}, "AAC"},
      {"pcm.wav", {"-c:a", "pcm_s16le"}, "PCM"},
      {"mp2.wav", {"-c:a", "mp2"}, "MPEG audio layer I/II"},
      {"audio.wma", {"-c:a", "wmav2"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(c.name).string();
    std::vector<std::string> args = {"-v", "error", "-i", wav_};
    // The codec options follow -i and precede the output path, so ffmpeg applies them to the
    // output.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    ASSERT_EQ(run("ffmpeg", args).status, 0);
    const Json r = info(out);
    if (c.codec != nullptr) {
      EXPECT_EQ(r["codec"], c.codec) << r.dump();
    }
    EXPECT_EQ(std::to_string(r["samplingFrequency"].get<int>()), probe(out, "stream=sample_rate"));
    EXPECT_EQ(std::to_string(r["channels"].get<int>()), probe(out, "stream=channels"));
    EXPECT_EQ(std::to_string(r["bitRate"].get<std::uint64_t>()), probe(out, "stream=bit_rate"));
    // The movie's duration (edit lists applied) is ffprobe's; a fragmented file's is the
    // fragments' sum, which ffprobe also reports.
    EXPECT_NEAR(r["duration"].get<double>(), std::stod(probe(out, "format=duration")), 0.03);
    // Only the M4A files are checked for an AAC profile and a content identifier.
    if (std::string(c.name).ends_with(".m4a")) {
      EXPECT_EQ(r["profile"], "LC");
      // The identifier is the library's, walk for walk.
      unsigned char cid[20];
      // Fills 20 bytes, compared below as text of 20 * 2 digits and 19 spaces, 59 characters.
      mp4GetContentId(QelUtf8::utf8towcs(out).c_str(), cid);
      std::string hexText;
      for (const unsigned char byte : cid) {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", byte);
        // The space goes before each byte but the first, so none trails: 0x0a, 0xff gives "0a ff".
        hexText += (hexText.empty() ? "" : " ") + std::string(two);
      }
      EXPECT_EQ(r["contentId"].get<std::string>(), hexText);
    }
  }
}

}  // namespace
