// qel sha1: the checksum tools' exact output, checked against sha1sum itself.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/qel_binary.h"
#include "tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using qel::test::qel;

// Paths made by file() go unchanged to both qel and sha1sum, so the names in the two outputs can
// be compared byte for byte.
class Sha1CmdTest : public qel::test::TempFolderTest {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    // The unnamed stream closes at the end of this statement, so the content has left its buffer
    // before another process opens the path.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name).string();
  }
};

TEST_F(Sha1CmdTest, EverySampleGivesWhatSha1sumGives) {
  std::vector<std::string> samples;
  for (const auto& entry : fs::directory_iterator(std::string(QEL_SOURCE_DIR) + "/samples")) {
    samples.push_back(entry.path().string());
  }
  // With no file operands sha1sum would read standard input instead. Directory order is
  // unspecified, but both programs get this same vector, so their lines come in the same order.
  ASSERT_FALSE(samples.empty());
  std::vector<std::string> args = {"sha1"};
  args.insert(args.end(), samples.begin(), samples.end());
  const auto ours = qel(args);
  EXPECT_EQ(ours.status, 0) << ours.err;
  const auto theirs = qel::test::runProgram("sha1sum", samples, folder());
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(ours.out, theirs.out);
  // Standard input, through the real program.
  const auto piped = qel::test::runQelBinary({"sha1", "-"}, folder(), samples.front());
  // The in-process qel() takes only arguments and two output streams, so this case needs a
  // separate process with the first sample as its standard input.
  const auto reference = qel::test::runProgram("sha1sum", {"-"}, folder(), samples.front());
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, reference.out);
}

TEST_F(Sha1CmdTest, Sha1sumChecksWhatItPrintsEvenForOddNames) {
  // sha1sum escapes a backslash or line break in a name and starts that line with a backslash; a
  // tab or space stays as it is. The contents vary too: empty, short, and 70000 bytes, which is
  // 1093 whole 64-byte blocks and 48 bytes more.
  const std::vector<std::string> files = {file("plain.bin", "abc"), file("back\\slash", ""),
                                          file("line\nbreak", std::string(70000, 'z')),
                                          file("tab\tand space", "x")};
  std::vector<std::string> args = {"sha1"};
  args.insert(args.end(), files.begin(), files.end());
  const auto ours = qel(args);
  ASSERT_EQ(ours.status, 0) << ours.err;
  // 42 characters are the 40 hex digits and two spaces. plain.bin comes first because its name
  // needs no escape, so no backslash precedes the digest.
  EXPECT_EQ(ours.out.substr(0, 42), "a9993e364706816aba3e25717850c26c9cd0d89d  ");
  EXPECT_EQ(ours.out, qel::test::runProgram("sha1sum", files, folder()).out);
  std::ofstream(path("list")) << ours.out;
  const auto check = qel::test::runProgram("sha1sum", {"-c", path("list").string()}, folder());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(Sha1CmdTest, FilesThatCannotBeReadAreReportedAndTheRestGoOn) {
  const std::string good = file("good.bin", "abc");
  const std::string missing = path("missing.bin").string();
  // The readable file comes last, so its line in the output shows that neither earlier failure
  // ended the run.
  const auto run = qel({"sha1", missing, folder().string(), good});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "a9993e364706816aba3e25717850c26c9cd0d89d  " + good + "\n");
  EXPECT_NE(run.err.find("qel: " + missing + ": No such file or directory\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("qel: " + folder().string() + ": Is a directory\n"), std::string::npos);
  const auto json = qel({"sha1", "--json", good});
  EXPECT_EQ(qel::tool::Json::parse(json.out)["sha1"], "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Pipes, devices and process substitutions are read to their end as sha1sum reads them.
TEST_F(Sha1CmdTest, PipesAndDevicesGiveWhatSha1sumGives) {
  const std::string fifo = path("fifo").string();
  ASSERT_EQ(qel::test::runProgram("mkfifo", {fifo}, folder()).status, 0);
  const std::string program = qel::test::shellQuote(qel::test::qelBinary());
  // The writer runs in the background because opening a FIFO for writing blocks until a reader
  // opens it. The script needs bash for the process substitution.
  const std::string script = "printf 'through a pipe' >" + qel::test::shellQuote(fifo) + " & " +
                             program + " sha1 /dev/null " + "<(head -c 100000 /dev/zero) " +
                             qel::test::shellQuote(fifo) + "; wait";
  const std::string reference = "printf 'through a pipe' >" + qel::test::shellQuote(fifo) +
                                " & sha1sum /dev/null " + "<(head -c 100000 /dev/zero) " +
                                qel::test::shellQuote(fifo) + "; wait";
  const auto ours = qel::test::runProgram("bash", {"-c", script}, folder());
  const auto theirs = qel::test::runProgram("bash", {"-c", reference}, folder());
  EXPECT_EQ(ours.status, 0) << ours.err;
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(ours.out, theirs.out);
  // This is the SHA-1 of empty input, since /dev/null ends at once.
  EXPECT_NE(ours.out.find("da39a3ee5e6b4b0d3255bfef95601890afd80709  /dev/null\n"),
            std::string::npos);
}

}  // namespace
