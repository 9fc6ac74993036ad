// The qel program as a user meets it: files that are not regular, standard input and output,
// failed writes, names that are not UTF-8, and JSON that stays valid whatever fails.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"
#include "support/test_support.h"
#include "tools/qel_binary.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::BinaryRun;
using qel::test::runQelBinary;
using qel::test::sample;
using qel::tool::Json;

class BoundedReadsTest : public qel::test::TempFolderTest {};

TEST_F(BoundedReadsTest, FilesThatAreNotRegularAreRefusedBeforeAnyRead) {
  const std::string lonely = path("lonely.fifo").string();
  const std::string fed = path("fed.fifo").string();
  ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(fed.c_str(), 0600), 0);
  // A FIFO with a writer (this process holds both ends) and one without any.
  const int feeder = open(fed.c_str(), O_RDWR);
  ASSERT_GE(feeder, 0);
  ASSERT_EQ(write(feeder, "ID3", 3), 3);
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {lonely, "not a regular file"},
      {fed, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {folder().string(), "Is a directory"},
      {path("missing.mp3").string(), "The file or object was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A time-out (status 124 or a kill) would be a read that blocked or never ended.
    const BinaryRun text = runQelBinary({"info", c.file}, folder(), "/dev/null", "", 10);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "qel: " + c.file + ": " + c.reason + "\n");
    const BinaryRun json = runQelBinary({"info", "--json", c.file}, folder(), "/dev/null", "", 10);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(Json::parse(json.out), (Json{{"file", c.file}, {"error", c.reason}}));
    // ea3 decode takes a name that exists as a file, and checks its kind and size first.
    if (c.file.ends_with("missing.mp3")) continue;
    const BinaryRun decode = runQelBinary({"ea3", "decode", c.file}, folder(), "/dev/null", "", 10);
    EXPECT_EQ(decode.status, 1);
    EXPECT_EQ(decode.err, "qel: " + c.file + ": " + c.reason + "\n");
  }
  close(feeder);
}

TEST_F(BoundedReadsTest, StandardInputIsReadUpToItsLimit) {
  const BinaryRun piped =
      runQelBinary({"info", "--json", "-"}, folder(), sample("mpeg1_layer3.mp3"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  const Json record = Json::parse(piped.out);
  EXPECT_EQ(record["file"], "-");
  EXPECT_EQ(record["format"], "MPEG audio");

  // One byte past 64 MiB is refused; the stream is never held whole beyond that.
  const std::string big = path("big").string();
  {
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (64 << 20) + 1), 0);
    close(fd);
  }
  const BinaryRun large = runQelBinary({"info", "-"}, folder(), big);
  EXPECT_EQ(large.status, 1);
  EXPECT_EQ(large.err, "qel: standard input: too large\n");
  // Reading stops at the limit: of 70 MiB piped in, what qel left is still there to read.
  const BinaryRun left = qel::test::runProgram(
      "sh",
      {"-c", "head -c 73400320 /dev/zero | { " + qel::test::shellQuote(qel::test::qelBinary()) +
                 " info - 2>/dev/null; wc -c; }"},
      folder());
  EXPECT_GE(std::stoull(left.out), (std::uint64_t{6} << 20) - (64 << 10)) << left.out;
}

TEST_F(BoundedReadsTest, FilesOf4GiBOrMoreKeepTheirSizes) {
  // Sparse files: the headers of the samples, then zeros up to past 4 GiB.
  constexpr std::uint64_t kSize = (std::uint64_t{1} << 32) + 1000;
  const struct {
    const char* sample;
    const char* format;
  } cases[] = {{"ea3_ov3_id3.ea3", "ea3"}, {"wave_ov3.wav", "wave-ov3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string big = path(std::string("big-") + c.sample).string();
    qel::test::writeBytes(big, qel::test::readBytes(sample(c.sample)));
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kSize)), 0);
    const BinaryRun run = runQelBinary({"info", "--json", big}, folder());
    ASSERT_EQ(run.status, 0) << run.err;
    const Json record = Json::parse(run.out);
    EXPECT_EQ(record["format"], c.format);
    if (record["format"] == "ea3") {
      EXPECT_EQ(record["dataSize"].get<std::uint64_t>(),
                kSize - record["headerEnd"].get<std::uint64_t>());
    } else {
      EXPECT_EQ(record["dataComplete"], true);
    }
    std::filesystem::remove(big);
  }
}

TEST_F(BoundedReadsTest, AFailedWriteToStandardOutputIsAFailure) {
  for (const auto& args : {std::vector<std::string>{"modes"},
                           std::vector<std::string>{"info", sample("mpeg1_layer3.mp3")},
                           std::vector<std::string>{"mode", "2", "--json"}}) {
    SCOPED_TRACE(args.front());
    const BinaryRun run = runQelBinary(args, folder(), "/dev/null", "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qel: write error: No space left on device\n");
  }
}

TEST_F(BoundedReadsTest, ANameThatIsNotUtf8KeepsTheJsonValid) {
  const std::string odd = path("bad\xff\xfename.mp3").string();
  qel::test::writeBytes(odd, qel::test::readBytes(sample("mpeg1_layer3.mp3")));
  const std::string text = path("notes.txt").string();
  qel::test::writeBytes(text, std::vector<std::uint8_t>(64, 'a'));
  const BinaryRun run =
      runQelBinary({"info", "--json", odd, text, sample("mpeg2_layer2.mp2")}, folder());
  EXPECT_EQ(run.status, 1);
  const Json records = Json::parse(run.out);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["file"], path("bad\xef\xbf\xbd\xef\xbf\xbdname.mp3").string());
  EXPECT_EQ(records[0]["format"], "MPEG audio");
  EXPECT_EQ(records[1]["error"], "not a recognised audio header");
  EXPECT_EQ(records[2]["format"], "MPEG audio");
  // Text output shows control bytes of a name escaped, never raw.
  const std::string control = path("a\x1b[2Jb.mp3").string();
  qel::test::writeBytes(control, qel::test::readBytes(sample("mpeg1_layer3.mp3")));
  const BinaryRun shown = runQelBinary({"info", control}, folder());
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.out.find("a\\x1b[2Jb.mp3"), std::string::npos) << shown.out;
}

}  // namespace
