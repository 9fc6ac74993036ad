// qel info on MPEG audio as users expect it: only real streams are audio, and frames, duration
// and average bit rate agree with what other tools report on encoders' output.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "output.h"
#include "support/test_support.h"
#include "tools/qel_binary.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::BinaryRun;
using qel::test::runProgram;
using qel::test::runQelBinary;
using qel::tool::Json;
using Bytes = std::vector<std::uint8_t>;

class MpegStreamTest : public qel::test::TempFolderTest {
 protected:
  // `status` is the exit status the caller expects. The output is parsed even when that is 1,
  // because a failed file still yields a JSON record with its "error".
  Json info(const std::string& file, int status = 0) {
    const BinaryRun run = runQelBinary({"info", "--json", file}, folder());
    EXPECT_EQ(run.status, status) << run.err;
    return Json::parse(run.out);
  }
};

// `count` MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each), silent.
Bytes frames(int count, std::uint8_t rateAndFrequency = 0x90) {
  // The header is FF FB for MPEG-1 layer III without a checksum, then the rate byte. In 0x90 the
  // high four bits are index 9, 128 kbit/s, the next two are 0 for 44.1 kHz, and the padding bit
  // is clear, which gives 417 bytes and not 418. Passing another value changes the header but not
  // the 417-byte spacing.
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes f(417, 0);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = rateAndFrequency;
    f[3] = 0x64;
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Takes `a` by value and returns it extended, so calls can be nested and the caller's buffer is
// left as it was.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `n` must not exceed the size, since the unsigned subtraction would wrap round to a huge length.
Bytes cutBy(Bytes a, std::size_t n) {
  a.resize(a.size() - n);
  return a;
}

TEST_F(MpegStreamTest, OnlyStreamsOfEnoughFramesAreAudio) {
  constexpr double kFrame = 1152.0 / 44100;
  // A free-format frame (bit-rate index 0) has no size in its header.
  Bytes freeFormat = frames(8, 0x00);
  const struct {
    const char* name;
    Bytes bytes;
    int frames;  // -1: not audio
  } cases[] = {
      {"ten frames", frames(10), 10},
      {"cut in the tenth frame", cutBy(frames(10), 200), 9},
      {"two frames, the whole file", frames(2), 2},
      {"two frames and then noise", cat(frames(2), Bytes(2000, 0x11)), -1},
      {"three frames and then noise", cat(frames(3), Bytes(2000, 0x11)), -1},
      {"four frames and then noise", cat(frames(4), Bytes(2000, 0x11)), 4},
      {"noise in between", cat(cat(frames(5), Bytes(50, 0x11)), frames(5)), 10},
      // Long enough to be read in blocks: frames and the noise straddle their edges.
      {"long, noise in between", cat(cat(frames(1500), Bytes(50, 0x11)), frames(1500)), 3000},
      {"free format", freeFormat, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(std::string(c.name) + ".mp3").string();
    qel::test::writeBytes(p, c.bytes);
    if (c.frames < 0) {
      EXPECT_EQ(info(p, 1)["error"], "not a recognised audio header");
      continue;
    }
    const Json record = info(p);
    EXPECT_EQ(record["format"], "MPEG audio");
    EXPECT_EQ(record["frames"], c.frames);
    EXPECT_EQ(record["durationSource"], "frames");
    EXPECT_NEAR(record["duration"].get<double>(), c.frames * kFrame, 1e-6);
    // 417 bytes without padding bytes are a little below the nominal 128 kbit/s.
    EXPECT_NEAR(record["averageBitRate"].get<double>(), 417 * 8 / kFrame, 1);
  }
  // Programs sync by chance but are no audio.
  for (const std::string& program : {qel::test::qelBinary(), std::string("/usr/bin/ls")}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(info(program, 1)["error"], "not a recognised audio header");
  }
  // The text form leaves out the codec record that MPEG audio does not fill.
  const BinaryRun text = runQelBinary({"info", path("ten frames.mp3").string()}, folder());
  EXPECT_EQ(text.out.find("mode:"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("ov3Param"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("durationSource:    frames\n"), std::string::npos) << text.out;
  const std::string ten = path("ten frames.mp3").string();
  EXPECT_EQ(runQelBinary({"info", "--brief", ten}, folder()).out,
            ten +
                ": MPEG audio (container bare, version MPEG-1, layer 3, bitRate 128000, "
                "samplingFrequency 44100, channels 2, duration 0.261224)\n");
}

// Files made by encoders, measured by qel and by other tools: the durations agree within one
// frame. Skips when the encoders or the other tools are not installed (make bench-deps).
TEST_F(MpegStreamTest, DurationsAgreeWithOtherToolsOnEncodersOutput) {
  // The first tool that is missing skips the whole test, before any file has been made.
  for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo", "lame", "twolame"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << tool << " is not installed (make bench-deps installs it)";
    }
  }
  const std::string wav = path("tone.wav").string();
  // The sine source is mono, so -ac 2 makes the stereo input. At 3.3 s the tone is about 126.3
  // frames long and encoders have to pad it, which is why the results are compared with other
  // tools and not with 3.3.
  ASSERT_EQ(runProgram("ffmpeg",
                       {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3.3",
                        "-ac", "2", "-ar", "44100", wav},
                       folder())
                .status,
            0);
  const std::string mono = path("tone-mono.wav").string();
  ASSERT_EQ(runProgram("ffmpeg", {"-v", "error", "-i", wav, "-ac", "1", mono}, folder()).status, 0);
  // `source` is where the duration must come from: "xing" when the encoder wrote an info frame at
  // the start, "frames" when there is none and the frames have to be counted, as with layer II or
  // -write_xing 0.
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;  // the output file follows
    const char* source;
  } cases[] = {
      {"lame CBR", "lame", {"--quiet", "-b", "128", wav}, "xing"},
      {"lame VBR", "lame", {"--quiet", "-V", "2", wav}, "xing"},
      {"lame ABR mono", "lame", {"--quiet", "--abr", "96", mono}, "xing"},
      {"lame MPEG-2", "lame", {"--quiet", "-b", "64", "--resample", "22.05", wav}, "xing"},
      {"twolame", "twolame", {"--quiet", "-b", "192", wav}, "frames"},
      {"ffmpeg CBR",
       "ffmpeg",
       {"-v", "error", "-i", wav, "-c:a", "libmp3lame", "-b:a", "160k"},
       "xing"},
      {"ffmpeg VBR",
       "ffmpeg",
       {"-v", "error", "-i", wav, "-c:a", "libmp3lame", "-q:a", "4"},
       "xing"},
      {"ffmpeg without info frame",
       "ffmpeg",
       {"-v", "error", "-i", wav, "-c:a", "libmp3lame", "-write_xing", "0"},
       "frames"},
      {"ffmpeg layer II",
       "ffmpeg",
       {"-v", "error", "-i", wav, "-c:a", "mp2", "-f", "mp2"},
       "frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Layer II output gets the .mp3 ending too, so that ffmpeg case names its format with -f mp2
    // instead of leaving it to the file name.
    const std::string out = path(std::string(c.name) + ".mp3").string();
    // The table is const, so the output path is added to a copy; it goes last for all three
    // encoders.
    std::vector<std::string> args = c.args;
    args.push_back(out);
    ASSERT_EQ(runProgram(c.program, args, folder()).status, 0);
    const Json record = info(out);
    ASSERT_EQ(record["format"], "MPEG audio");
    EXPECT_EQ(record["durationSource"], c.source);
    const double ours = record["duration"].get<double>();
    // One frame in seconds, taken from the record because it differs between cases. Samples are
    // two bytes per channel: 4608 bytes in stereo are 1152 samples, or 0.0261 s at 44.1 kHz.
    const double frame = record["pcmBytesPerFrame"].get<double>() /
                         (2.0 * record["channels"].get<double>()) /
                         record["samplingFrequency"].get<double>();
    const BinaryRun probe = runProgram(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out},
        folder());
    // These options make ffprobe print the bare number of seconds, which stod can read; one frame
    // of difference is allowed.
    EXPECT_NEAR(ours, std::stod(probe.out), frame) << "ffprobe";
    const BinaryRun media = runProgram("mediainfo", {"--Inform=Audio;%Duration%", out}, folder());
    // mediainfo reports whole milliseconds, hence the division by 1000 and the extra 0.001 for its
    // rounding.
    EXPECT_NEAR(ours, std::stod(media.out) / 1000, frame + 0.001) << "mediainfo";
    EXPECT_GT(record["averageBitRate"].get<double>(), 0);
  }
}

// Past 4 GiB: sizes are 64-bit, and a file without frames is refused after the first frame's
// search window, not after reading it all. Sparse files, skipped where the file system makes
// them whole.
TEST_F(MpegStreamTest, FilesPast4GiB) {
  const std::string big = path("big.mp3").string();
  qel::test::writeBytes(big, frames(6));
  const std::uint64_t size = (std::uint64_t{1} << 32) + 104;
  std::error_code error;
  std::filesystem::resize_file(big, size, error);
  struct stat st {};
  if (error || ::stat(big.c_str(), &st) != 0 || st.st_blocks * 512 > (1 << 20)) {
    GTEST_SKIP() << "no sparse files here";
  }
  // The estimate reads the first frames only; the walk would read the 4 GiB of zeros.
  const BinaryRun fast = runQelBinary({"info", "--json", "--fast", big}, folder());
  ASSERT_EQ(fast.status, 0) << fast.err;
  const Json record = Json::parse(fast.out);
  EXPECT_EQ(record["audioSize"], size);
  EXPECT_EQ(record["durationSource"], "estimate");

  const std::string zeros = path("zeros.mp3").string();
  qel::test::writeBytes(zeros, {});
  std::filesystem::resize_file(zeros, std::uint64_t{5} << 30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(info(zeros, 1)["error"], "not a recognised audio header");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
