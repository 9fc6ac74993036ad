// The qel writers never damage a file: run as the real program, with real second processes.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/ea3.h>

#include "output.h"
#include "support/test_support.h"
#include "tools/qel_binary.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::BinaryRun;
using qel::test::readBytes;
using qel::test::runQelBinary;
using qel::test::sample;
using qel::test::writeBytes;
using qel::tool::Json;
using Bytes = std::vector<std::uint8_t>;

class SafeWritersTest : public qel::test::TempFolderTest {
 protected:
  // A file of `bytes` in the test's folder.
  std::string file(const std::string& name, const Bytes& bytes) {
    const std::string p = path(name).string();
    writeBytes(p, bytes);
    return p;
  }
};

TEST_F(SafeWritersTest, SetRefusesFilesWithoutAnEa3HeaderAndChangesNoByte) {
  Bytes longTag = {'I', 'D', '3', 4, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f};
  longTag.resize(300, 0);
  Bytes ea3Lookalike(200, 0);
  std::memcpy(ea3Lookalike.data(), "ea3", 3);  // a tag id, not the header's magic
  const struct {
    std::string name;
    Bytes bytes;
  } cases[] = {
      {"bare.mp3", readBytes(sample("mpeg1_layer3.mp3"))},
      {"notes.txt", Bytes(500, 'a')},
      {"empty", {}},
      {"tag past the end", longTag},
      {"ovp", readBytes(sample("ovp_ov3.ovp"))},
      {"lower-case id", ea3Lookalike},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = file(c.name, c.bytes);
    const BinaryRun run = runQelBinary({"ea3", "set", p, "--mode", "5"}, folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qel: " + p + ": no EA3 header\n");
    EXPECT_EQ(readBytes(p), c.bytes);
  }
  const std::string fifo = path("header.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const BinaryRun run =
      runQelBinary({"ea3", "set", fifo, "--mode", "5"}, folder(), "/dev/null", "", 10);
  EXPECT_EQ(run.err, "qel: " + fifo + ": not a regular file\n");
}

TEST_F(SafeWritersTest, AConcurrentWriterNeverLosesItsChange) {
  const std::string p = path("shared.ea3").string();
  ASSERT_EQ(runQelBinary({"ea3", "new", "--mode", "5", "--tag", "-o", p}, folder()).status, 0);
  // The other process counts in bytes the mode does not touch for a while, retrying while qel
  // holds the file; qel changes the mode meanwhile. Every change of both must be in the file.
  qel::test::Child counter({"ea3-count", p, "1500"});
  ASSERT_TRUE(counter.waitReady());
  const char* const modes[] = {"5", "18", "2"};
  int sets = 0;
  int refused = 0;
  std::string lastMode = "5";
  // A slow machine (or a sanitizer build) runs fewer rounds in the time: go on until a few
  // changes are in, within a generous bound.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1400);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; std::chrono::steady_clock::now() < (sets < 10 ? limit : end); ++i) {
    const char* mode = modes[i % 3];
    const BinaryRun run = runQelBinary({"ea3", "set", p, "--mode", mode}, folder());
    if (run.status == 0) {
      ++sets;
      lastMode = mode;
    } else {
      ++refused;
      ASSERT_NE(run.err.find("in use by another opener"), std::string::npos) << run.err;
    }
  }
  ASSERT_EQ(counter.wait(), 0);
  std::uint32_t counted = 0;
  std::ifstream(p + ".count") >> counted;
  const Ea3::Header h(p.c_str(), nullptr, nullptr, nullptr);
  std::uint32_t count = 0;
  std::memcpy(&count, h.reserved52, sizeof count);
  EXPECT_EQ(count, counted) << sets << " sets, " << refused << " refused";
  EXPECT_EQ(std::to_string(h.getOv3Mode()), lastMode);
  EXPECT_GE(sets, 10);
  EXPECT_GT(counted, 0u);
}

TEST_F(SafeWritersTest, OutputTargetsAreWrittenAsRedirectionWould) {
  const BinaryRun reference = runQelBinary({"ea3", "new", "--mode", "5", "-o", "-"}, folder());
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(reference.out.size(), 96u);
  const Bytes header(reference.out.begin(), reference.out.end());

  // A link is written through: its target is replaced with its mode and owner, the link stays.
  const std::string target = file("target.ea3", Bytes(10, 1));
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  }
  const std::string link = path("link.ea3").string();
  std::filesystem::create_symlink("target.ea3", link);
  const BinaryRun through = runQelBinary({"ea3", "new", "--mode", "5", "-o", link}, folder());
  ASSERT_EQ(through.status, 0) << through.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readBytes(target), header);
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }

  // Targets that are not regular files are refused before anything is written.
  const std::string fifo = path("out.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string output;
    std::string reason;
  } refused[] = {
      {fifo, "not a regular file"},
      {"/dev/null", "not a regular file"},
      {folder().string(), "Is a directory"},
  };
  for (const auto& c : refused) {
    for (const char* command : {"ea3", "ovp"}) {
      SCOPED_TRACE(c.output + " " + command);
      const BinaryRun run = runQelBinary({command, "new", "--mode", "2", "-o", c.output}, folder(),
                                         "/dev/null", "", 10);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "qel: " + c.output + ": " + c.reason + "\n");
    }
  }
  // Nothing but what the test made is left in the folder (no temporary files).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder())) {
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // target, link and FIFO
  EXPECT_EQ(
      runQelBinary({"ovp", "new", "--mode", "2", "-o", "-"}, folder(), "/dev/null", "/dev/full")
          .err,
      "qel: write error: No space left on device\n");
  if (!root) GTEST_SKIP() << "the owner can be checked only as root";
}

}  // namespace
