// qel log, repo, appdata and trace: what a user sees of the log, the folders and the settings.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <qelutils/log.h>
#include <qelutils/registry.h>

#include "qel_binary.h"
#include "support/test_support.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using qel::test::qel;
using qel::test::qelJson;

// QEL_COMMON_APPDATA is read on each call and must be set, because getenv gives null otherwise and
// a path cannot be built from null.
fs::path sharedFolder() {
  return fs::path(std::getenv("QEL_COMMON_APPDATA")) / "Taloma Corporation" / "Quelba";
}

class DiagnosticsCmdTest : public qel::test::TempFolderTest {};

TEST_F(DiagnosticsCmdTest, LogPathTailAndAFailureLine) {
  EXPECT_EQ(qel({"log", "--path"}).out, (sharedFolder() / "qellog.txt").string() + "\n");
  // The refused mode is what puts the failure line in the log; the tail below must then show both
  // its code and its text.
  const auto failed = qel({"mode", "0x7fff"});
  EXPECT_EQ(failed.status, 1);
  const auto tail = qel({"log", "--tail", "1"});
  EXPECT_EQ(tail.status, 0);
  EXPECT_NE(tail.out.find("QELException: (0xc)"), std::string::npos) << tail.out;
  EXPECT_NE(tail.out.find("invalid ov3-mode: 0x7fff"), std::string::npos) << tail.out;
  // One newline in the output means that the code and the message found above stand on the same
  // line.
  EXPECT_EQ(std::count(tail.out.begin(), tail.out.end(), '\n'), 1);
  qellog("one");
  qellog("two");
  // A count of zero gives no lines, not the whole log.
  EXPECT_EQ(qel({"log", "--tail", "0"}).out, "");
  const std::string two = qel({"log", "--tail", "2"}).out;
  EXPECT_NE(two.find("one\n"), std::string::npos);
  EXPECT_NE(two.find("two\n"), std::string::npos);
  // A link planted as the log is never followed, even by a root reader.
  { std::ofstream(path("secret.txt")) << "secret\n"; }
  // create_symlink fails if the name is taken, so the real log has to go first.
  fs::remove(sharedFolder() / "qellog.txt");
  fs::create_symlink(path("secret.txt"), sharedFolder() / "qellog.txt");
  EXPECT_EQ(qel({"log"}).out.find("secret"), std::string::npos);
  fs::remove(sharedFolder() / "qellog.txt");
}

TEST_F(DiagnosticsCmdTest, FollowCarriesOnAcrossARotation) {
  qellog("already there");
  // The writes come about 0.7 s and 1.2 s after the thread starts, so the follower has to be up
  // before the first and still running at the last.
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    qellog("before the rotation");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A rename keeps the open file alive under its new name, so a follower that held on to its
    // handle alone would go on reading qellog.bak.
    fs::rename(sharedFolder() / "qellog.txt", sharedFolder() / "qellog.bak");
    qellog("after the rotation");
  });
  const auto run = qel::test::runProgram(qel::test::qelBinary(), {"log", "--follow"}, folder(),
                                         "/dev/null", "", 3);
  // A std::thread that is still joinable when destroyed ends the process, so the join comes before
  // the scope closes.
  writer.join();
  EXPECT_NE(run.out.find("already there"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("before the rotation"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("after the rotation"), std::string::npos) << run.out;
}

TEST_F(DiagnosticsCmdTest, RepoAppdataAndTraceShowWhatIsInForce) {
  const auto repo = qelJson({"repo", "no-such-file.txt", "--json"});
  EXPECT_FALSE(repo["folders"].empty());
  EXPECT_EQ(repo["found"], false);
  EXPECT_EQ(repo["path"], repo["repository"].get<std::string>() + "/no-such-file.txt");

  const auto appdata = qelJson({"appdata", "--json"});
  EXPECT_EQ(appdata["folder"], sharedFolder().string());
  EXPECT_EQ(appdata["mode"], "0777");

  // Tracing has to read as off before the two values below are set, as they turn it on.
  EXPECT_EQ(qelJson({"trace", "--json"})["tracing"], "off");
  qelRegSetValue("TraceLevel", 2U);
  qelRegSetValue("TraceModule", "a;b");
  const auto trace = qelJson({"trace", "--json"});
  EXPECT_EQ(trace["tracing"], "on");
  EXPECT_EQ(trace["TraceLevel"], 2);
  EXPECT_EQ(trace["TraceModule"], "a;b");
}

}  // namespace
