// qel info -r over folders as users run it: every file once, in a stable order, links left alone
// unless followed, a summary at the end, and a progress line only on a terminal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "output.h"
#include "support/test_support.h"
#include "tools/qel_binary.h"
#include "tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using qel::test::BinaryRun;
using qel::test::runQelBinary;
using qel::tool::Json;

class InfoWalkTest : public qel::test::TempFolderTest {
 protected:
  void SetUp() override {
    qel::test::TempFolderTest::SetUp();
    fs::create_directories(path("tree/b/deeper"));
    fs::create_directories(path("tree/a"));
    fs::create_directories(path("elsewhere"));
    fs::copy_file(qel::test::sample("mpeg1_layer3.mp3"), path("tree/b/deeper/one.mp3"));
    fs::copy_file(qel::test::sample("mp4_computed_id.m4a"), path("tree/a/two.m4a"));
    fs::copy_file(qel::test::sample("wma_data_object.wma"), path("tree/three.wma"));
    qel::test::writeBytes(path("tree/a/notes.txt"), std::vector<std::uint8_t>(300, 'n'));
    fs::copy_file(qel::test::sample("mpeg2_layer2.mp2"), path("elsewhere/linked.mp2"));
    fs::create_directory_symlink(path("elsewhere"), path("tree/a/link"));
    fs::create_directory_symlink(path("tree"), path("tree/b/loop"));
  }
  std::string tree() { return path("tree").string(); }
};

TEST_F(InfoWalkTest, EveryFileOnceInNameOrderWithASummary) {
  const BinaryRun lines = runQelBinary({"info", "-r", "--json-lines", tree()}, folder());
  EXPECT_EQ(lines.status, 1) << "the text file is refused";
  std::vector<std::string> seen;
  std::size_t start = 0;
  for (std::size_t end; (end = lines.out.find('\n', start)) != std::string::npos; start = end + 1) {
    seen.push_back(Json::parse(lines.out.substr(start, end - start))["file"].get<std::string>());
  }
  const std::vector<std::string> expected = {tree() + "/three.wma", tree() + "/a/notes.txt",
                                             tree() + "/a/two.m4a", tree() + "/b/deeper/one.mp3"};
  EXPECT_EQ(seen, expected);
  EXPECT_NE(lines.err.find("qel info: 4 files (MPEG audio 1, mp4 1, wma 1), 1 refused"),
            std::string::npos)
      << lines.err;
  EXPECT_EQ(lines.err.find('\r'), std::string::npos) << "no progress line off a terminal";

  // Followed, the link adds the folder it names; the loop back to the tree is entered once.
  const BinaryRun followed =
      runQelBinary({"info", "-r", "--follow-links", "--brief", tree()}, folder());
  EXPECT_NE(followed.out.find(tree() + "/a/link/linked.mp2: MPEG audio"), std::string::npos)
      << followed.out;
  EXPECT_EQ(followed.out.find("/loop/"), std::string::npos) << followed.out;

  // JSON keeps the summary inside, standard error only the refused file's line.
  const BinaryRun json = runQelBinary({"info", "-r", "--json", tree()}, folder());
  const Json all = Json::parse(json.out);
  EXPECT_EQ(all["files"].size(), 4u);
  EXPECT_EQ(all["summary"]["formats"]["wma"], 1);
  EXPECT_EQ(all["summary"]["refused"], 1);
  EXPECT_EQ(json.err.find("qel info:"), std::string::npos) << json.err;

  // Only audio: the walk succeeds.
  fs::remove(path("tree/a/notes.txt"));
  EXPECT_EQ(runQelBinary({"info", "-r", "--brief", tree()}, folder()).status, 0);
}

// On a terminal the progress line appears (its delay shortened) and is cleared at the end.
TEST_F(InfoWalkTest, ProgressOnlyOnATerminal) {
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("QEL_PROGRESS_DELAY_MS", "0", 1);
    const std::string binary = qel::test::qelBinary();
    const std::string root = tree();
    execl(binary.c_str(), binary.c_str(), "info", "-r", "--brief", root.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(seen.find("\rqel info: 1 files"), std::string::npos) << seen;
  EXPECT_NE(seen.find("MB/s"), std::string::npos) << seen;
  EXPECT_NE(seen.find("qel info: 4 files"), std::string::npos) << seen;

  // Off a terminal, with the same delay, nothing of it.
  const std::string command = "QEL_PROGRESS_DELAY_MS=0 " +
                              qel::test::shellQuote(qel::test::qelBinary()) + " info -r --brief " +
                              qel::test::shellQuote(tree()) + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string err;
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) err.append(buffer, n);
  pclose(pipe);
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_NE(err.find("qel info: 4 files"), std::string::npos) << err;
}

}  // namespace
