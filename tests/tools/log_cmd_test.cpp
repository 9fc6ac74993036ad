// qel log as root over a folder every user may write: a log flipped between a file and a link,
// a FIFO in its place, escape sequences in its lines, and the same at every reopen of --follow.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/log.h>

#include "qel_binary.h"
#include "support/test_support.h"
#include "tool_runner.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kAttacker = "4242";

fs::path sharedFolder() {
  return fs::path(std::getenv("QEL_COMMON_APPDATA")) / "Taloma Corporation" / "Quelba";
}
fs::path logFile() { return sharedFolder() / "qellog.txt"; }

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class LogCmdTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to read as root and become another uid";
    fs::permissions(folder(), fs::perms::all);
    qellog("start");  // makes the shared folder
    secret_ = path("secret.txt");
    { std::ofstream(secret_) << "root only secret\n"; }
    fs::permissions(secret_, fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path secret_;
};

// Another user flips the log between a file of its own and a link to a root-only file while
// root runs qel log again and again: the file behind the link is never shown.
TEST_F(LogCmdTest, ALogFlippedToALinkNeverShowsWhatTheLinkNames) {
  Child flipper({"as-uid", kAttacker, "flip-log", logFile().string(), secret_.string()});
  ASSERT_TRUE(flipper.waitReady());
  int runs = 0;
  int decoys = 0;
  int refused = 0;
  int leaks = 0;
  for (const auto start = Clock::now(); secondsSince(start) < 1.5; ++runs) {
    const QelRun run = qel({"log"});
    if (run.out.find("root only secret") != std::string::npos) ++leaks;
    if (run.out.find("decoy") != std::string::npos) ++decoys;
    if (run.status == 1) ++refused;
  }
  flipper.kill(SIGKILL);
  flipper.wait();
  EXPECT_EQ(leaks, 0);
  EXPECT_GT(runs, 0);
  std::printf(
      "[ figures ] qel log over a flipped link: %d runs in 1.5 s, %d showed the other "
      "user's file, %d refused the link, %d showed the root-only file\n",
      runs, decoys, refused, leaks);
}

// A FIFO in the log's place, or a link to one, is refused at once, never waited on.
TEST_F(LogCmdTest, AFifoOrALinkToOneIsRefusedWithoutWaiting) {
  const fs::path fifo = path("planted.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(chown(fifo.c_str(), 4242, 4242), 0);
  struct Case {
    const char* name;
    bool link;
    const char* reason;
  };
  for (const Case& c : {Case{"fifo", false, "not a regular file"},
                        Case{"link to a fifo", true, "a symbolic link, not followed"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(logFile());
    if (c.link) {
      fs::create_symlink(fifo, logFile());
      ASSERT_EQ(lchown(logFile().c_str(), 4242, 4242), 0);
    } else {
      ASSERT_EQ(mkfifo(logFile().c_str(), 0666), 0);
      ASSERT_EQ(chown(logFile().c_str(), 4242, 4242), 0);
    }
    const auto start = Clock::now();
    const BinaryRun run = runQelBinary({"log", "--tail", "1"}, folder(), "/dev/null", "", 10);
    const double took = secondsSince(start);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_LT(took, 5.0);
    std::printf("[ figures ] qel log --tail 1 over a %s: exit %d after %.3f s\n", c.name,
                run.status, took);
  }
  fs::remove(logFile());
}

// Escape sequences and other control bytes in a line reach the terminal escaped.
TEST_F(LogCmdTest, ControlBytesInLinesAreEscaped) {
  qellog(
      "title \x1b]0;owned\x07 clear \x1b[2J c1 \xc2\x9b"
      "31m tab\tend");
  const QelRun run = qel({"log", "--tail", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("title \\x1b]0;owned\\x07 clear \\x1b[2J c1 \\u009b31m tab\\x09end\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
}

// --follow opens the log again after each rotation with the same care: a link or a FIFO put
// in its place is passed over, and the lines of the next real log are shown.
TEST_F(LogCmdTest, FollowReopensAsSafelyAsTheFirstOpen) {
  std::thread attacker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    qellog("one");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    fs::rename(logFile(), sharedFolder() / "qellog.bak");
    fs::create_symlink(secret_, logFile());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove(logFile());
    mkfifo(logFile().c_str(), 0666);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove(logFile());
    qellog("two");
  });
  const BinaryRun run = runQelBinary({"log", "--follow"}, folder(), "/dev/null", "", 3);
  attacker.join();
  EXPECT_NE(run.out.find("one\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("two\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace qel::test
