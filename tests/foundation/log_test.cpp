// The shared debug log: line format, whole lines from many processes and threads, rotation,
// planted links, and a process without a shared folder.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/log.h>
#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/trace.h>
#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Child;

// The environment is read again on each call, so the path follows QEL_COMMON_APPDATA as it stands
// then. The variable must be set, since a path cannot be built from a null pointer.
fs::path sharedFolder() {
  return fs::path(std::getenv("QEL_COMMON_APPDATA")) / "Taloma Corporation" / "Quelba";
}
fs::path logFile() { return sharedFolder() / "qellog.txt"; }
fs::path backupFile() { return sharedFolder() / "qellog.bak"; }

// Line ends are dropped, and one at the end of the file adds no element: "a\n" gives one line,
// "a\n\n" gives "a" and an empty one. A file that cannot be opened gives no lines.
std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binary mode keeps the bytes as they are on disk. A missing file reads as an empty string, so it
// fails a comparison rather than throwing.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Zero padded and lower case, as the prefix pattern expects: 255 becomes "000000ff".
std::string hex8(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The returned length bounds the string, so the unused rest of the buffer does not become part of
// it.
std::string exePath() {
  char path[4096] = {};
  const auto n = win32::GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
}

// The prefix of every line: time stamp, executable, process and thread.
const std::regex kLine(
    R"(^(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) \[([^\]]*)\] ([0-9a-f]{8}):([0-9a-f]{8}) (.*)$)");

class LogTest : public qel::test::TempFolderTest {};

TEST_F(LogTest, LineHasTheExactFormat) {
  qellog("format check %d %s", 42, "words");
  const std::vector<std::string> lines = readLines(logFile());
  ASSERT_FALSE(lines.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines.back(), m, kLine)) << lines.back();
  // Groups 1 to 6 are the date and time, 7 the executable, 8 and 9 the process and thread, 10 the
  // message.
  EXPECT_EQ(m[7], exePath());
  EXPECT_EQ(m[8], hex8(win32::GetCurrentProcessId()));
  EXPECT_EQ(m[9], hex8(win32::GetCurrentThreadId()));
  EXPECT_EQ(m[10], "format check 42 words");
  // The pattern takes any two digits, so the range is checked apart: a month counted from zero
  // would fail in January.
  const int month = std::stoi(m[2]);
  EXPECT_TRUE(month >= 1 && month <= 12);
}

TEST_F(LogTest, ExceptionsAreLoggedAndALineEndIsKept) {
  try {
    throw QELExceptionFunctor(nullptr, 7, 0)(14, "logged failure %d", 3);
  } catch (const QELExceptionImpl&) {
  }
  // The log adds its own line end after the one in the message, so the file ends with two. Read
  // back from the end, that is an empty line, this message, then the exception's line, which shows
  // code 14 as 0xe.
  qellog("ends in a line end\n");
  const std::vector<std::string> lines = readLines(logFile());
  // Without three lines the unsigned index size() - 3 would wrap around.
  ASSERT_GE(lines.size(), 3U);
  EXPECT_NE(lines[lines.size() - 3].find("QELException: (0xe)"), std::string::npos);
  EXPECT_NE(lines[lines.size() - 3].find("logged failure 3"), std::string::npos);
  EXPECT_NE(lines[lines.size() - 2].find("ends in a line end"), std::string::npos);
  EXPECT_EQ(lines.back(), "");
}

TEST_F(LogTest, LogKeepsTheCallersLastError) {
  // An arbitrary value that calls made inside the log would be likely to overwrite if it were not
  // put back.
  win32::SetLastError(1234);
  qellog("keeps the error");
  EXPECT_EQ(win32::GetLastError(), 1234U);
}

TEST_F(LogTest, ManyProcessesAndThreadsWriteWholeLinesOnly) {
  qellog("start");  // makes the folder
  // The line "start" would not match the burst pattern below, so the children begin with no file.
  fs::remove(logFile());
  constexpr int kProcesses = 4;
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children are all started before the first wait, so that their writing overlaps: 4
    // processes with 4 threads of 2000 lines make 32000 lines.
    children.push_back(std::make_unique<Child>(std::vector<std::string>{
        "log-lines", std::to_string(kThreads), std::to_string(kLines), "burst"}));
  }
  for (auto& child : children) ASSERT_EQ(child->wait(std::chrono::seconds(60)), 0);

  const std::regex body(R"(^burst ([0-9a-f]{8}) ([0-9a-f]{8}) (\d+)$)");
  std::map<std::string, std::set<int>> seen;  // "pid:tid" -> line numbers
  std::set<std::string> pids;
  for (const std::string& line : readLines(logFile())) {
    std::smatch m;
    // The whole line has to match, so two lines run together or one cut in half fail here.
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    // The matches in b point into this string, so it needs a name and must outlive them.
    const std::string message = m[10];
    std::smatch b;
    ASSERT_TRUE(std::regex_match(message, b, body)) << line;
    // The identifiers of the prefix are the writer's own.
    EXPECT_EQ(m[8], b[1]);
    EXPECT_EQ(m[9], b[2]);
    pids.insert(m[8]);
    // insert() reports false for a number this writer already had, which catches a line written
    // twice.
    EXPECT_TRUE(seen[m[8].str() + ":" + m[9].str()].insert(std::stoi(b[3])).second) << line;
  }
  EXPECT_EQ(pids.size(), static_cast<std::size_t>(kProcesses));
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kThreads));
  for (const auto& [writer, numbers] : seen) {
    // The set holds distinct numbers only, so a size of 2000 means that no line of this writer was
    // lost.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kLines)) << writer;
  }
}

TEST_F(LogTest, RotatesOnlyAboveTheLimitAndReplacesTheBackup) {
  qellog("start");
  { std::ofstream(backupFile(), std::ios::binary) << "an earlier backup\n"; }
  {
    // The file is filled to exactly 4194304 bytes. The inner scope closes the stream, so the bytes
    // are on disk before the log looks at the size.
    std::ofstream out(logFile(), std::ios::binary | std::ios::trunc);
    out << std::string(4194304, 'a');
  }
  // A size equal to the limit does not rotate yet: the line is appended and the old backup stays.
  qellog("appended at the limit");
  EXPECT_GT(fs::file_size(logFile()), 4194304U);
  EXPECT_EQ(readText(backupFile()), "an earlier backup\n");

  // The file is now above the limit, so it takes the backup's place and this line starts a new
  // one.
  qellog("first of the new file");
  const std::vector<std::string> fresh = readLines(logFile());
  ASSERT_EQ(fresh.size(), 1U);
  EXPECT_NE(fresh[0].find("first of the new file"), std::string::npos);
  const std::string backup = readText(backupFile());
  EXPECT_EQ(backup.substr(0, 4194304), std::string(4194304, 'a'));
  EXPECT_NE(backup.find("appended at the limit"), std::string::npos);
}

// A link another user planted under either name is never written through or followed.
TEST_F(LogTest, PlantedLinksAreNeverWrittenThrough) {
  // Giving a link to another user with lchown() needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link owned by another user";
  qellog("start");
  const fs::path victim = path("victim.txt");
  { std::ofstream(victim) << "precious\n"; }
  for (const fs::path& planted : {logFile(), backupFile()}) {
    SCOPED_TRACE(planted.filename().string());
    // Both names are cleared for each round, or create_symlink() would fail on an existing one.
    // Removing a link leaves its target alone.
    fs::remove(logFile());
    fs::remove(backupFile());
    fs::create_symlink(victim, planted);
    // lchown() changes the owner of the link itself, where chown() would change the victim's.
    ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
    if (planted == backupFile()) {
      // A full log makes the next line rotate onto the planted backup name.
      std::ofstream(logFile(), std::ios::binary) << std::string(4194305, 'b');
    }
    // Two lines are written because the first may rotate or replace something, and the second then
    // meets the state it left.
    qellog("must not reach the victim");
    qellog("nor this one");
    EXPECT_EQ(readText(victim), "precious\n");
    EXPECT_EQ(fs::file_size(victim), 9U);
  }
}

TEST_F(LogTest, WithoutASharedFolderNothingIsWritten) {
  // A missing common folder is made; one below a plain file cannot be.
  std::ofstream(path("missing")) << "a file, not a folder";
  // Copied into a string, since setenv() may invalidate the pointer that getenv() returned.
  const std::string saved = std::getenv("QEL_COMMON_APPDATA");
  setenv("QEL_COMMON_APPDATA", path("missing/appdata").c_str(), 1);
  Child child({"log-text", "nowhere to go"});
  // Put back right after the child is constructed, so the later tests in this process find the
  // real folder.
  setenv("QEL_COMMON_APPDATA", saved.c_str(), 1);
  child.waitReady();  // the child prints its last message, then ends
  EXPECT_EQ(child.wait(), 0);
  const std::string last = child.line();
  const std::string tail = "getCommonAppdataQuelba";
  // Guards the substr() below, whose start would wrap around for a shorter text.
  ASSERT_GE(last.size(), tail.size()) << last;
  EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << last;
  EXPECT_TRUE(fs::is_regular_file(path("missing")));
}

// A shared folder renamed and made again between two lines gets the second: nothing of the
// moved folder is kept between lines.
TEST_F(LogTest, ASharedFolderRenamedAndMadeAgainGetsTheNextLine) {
  qellog("before the move");
  const fs::path moved = sharedFolder().string() + ".moved";
  fs::rename(sharedFolder(), moved);
  fs::create_directory(sharedFolder());
  // create_directory() is subject to the umask, so the mode is set explicitly.
  fs::permissions(sharedFolder(), fs::perms::all);
  qellog("after the move");
  const std::vector<std::string> fresh = readLines(logFile());
  // A path or descriptor kept from the first line would have sent the second to the moved file and
  // left none here.
  ASSERT_EQ(fresh.size(), 1U);
  EXPECT_TRUE(fresh[0].ends_with("after the move")) << fresh[0];
  EXPECT_TRUE(readLines(moved / "qellog.txt").back().ends_with("before the move"));
}

// The shared folder reached through the caller's own link, in a folder nobody else may write,
// is written through; a link planted where the log file goes is not.
TEST_F(LogTest, TheLogFollowsAFolderLinkOnlyNobodyElseControls) {
  qellog("start");
  const fs::path real = sharedFolder().string() + ".real";
  fs::rename(sharedFolder(), real);
  fs::create_directory_symlink(real, sharedFolder());
  const auto parentMode = fs::status(sharedFolder().parent_path()).permissions();
  // Mode 0755 leaves only the owner able to replace the link in this folder, which is the
  // condition for following it.
  fs::permissions(sharedFolder().parent_path(), fs::perms(0755));
  qellog("through the link");
  const std::vector<std::string> lines = readLines(real / "qellog.txt");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("through the link")) << lines.back();
  fs::remove(real / "qellog.txt");
  // The target does not exist, so writing through the link would create it, and its absence shows
  // that the link was not followed.
  fs::create_symlink(real / "elsewhere.txt", real / "qellog.txt");
  qellog("not through a planted file link");
  EXPECT_FALSE(fs::exists(real / "elsewhere.txt"));
  fs::remove(real / "qellog.txt");
  // The link goes first, since a directory cannot be renamed onto a symbolic link. The mode of the
  // parent is restored last.
  fs::remove(sharedFolder());
  fs::rename(real, sharedFolder());
  fs::permissions(sharedFolder().parent_path(), parentMode);
}

// fork() while another thread is inside the log's or the trace's process lock (waiting there
// for the machine-wide mutex that another process holds) returns at once, and the child, whose
// locks start fresh, writes its own line within the mutex's bound.
TEST_F(LogTest, AForkNeverWaitsForTheLogOrTheTrace) {
  const fs::path repo = path("repo");
  fs::create_directories(repo);
  qelSetRepositoryDefault(repo.c_str());
  // The trace case writes at level 1, so tracing is switched on at that level before the cases
  // run.
  qelRegSetValue("DisableTracing", 0U);
  qelRegSetValue("TraceLevel", 1U);
  qelRegSetValue("TraceModule", "");
  qellog("start");
  // One case for each lock. The lambdas capture nothing, so they convert to plain function
  // pointers that both the writer thread and the forked child can call.
  struct Case {
    const char* mutex;
    void (*write)(const char* text);
    fs::path file;
  };
  const Case cases[] = {
      {"qellog-mutex_sm.taloma.com", [](const char* text) { qellog("%s", text); }, logFile()},
      {"qeltrace2-mutex_sm.taloma.com",
       [](const char* text) { qeltrace2(1, "fork", "f", "fork.cpp", 1, "", "%s", text); },
       repo / "qeltrace2.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mutex);
    Child holder({"global-lock", c.mutex});
    ASSERT_TRUE(holder.waitReady());
    std::thread writer([&] { c.write("writer"); });
    // Gives the writer time to reach its wait for the mutex, so that fork() happens while it is
    // inside.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      c.write("forked child");
      // _exit() skips the exit handlers and buffered output copied from the parent, and keeps the
      // child from running the rest of the test.
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    const double forkMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    int status = -1;
    // Polls for at most about 5 seconds (500 times 10 ms), so a child stuck on a lock cannot hang
    // the test.
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double childMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A status still at -1 does not count as exited, so a child that never ended is killed and
    // reaped here.
    if (!WIFEXITED(status)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the forked child did not finish its line";
    }
    // The holder is told to go on only now, so the child was timed while the mutex was still
    // taken.
    holder.send("");
    writer.join();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_LT(forkMs, 100);
    EXPECT_LT(childMs, 3000);
    // In a forked child the single thread has the process's own identifier, so one text serves for
    // both. The log writes them as pid:tid, the trace as labelled fields.
    const std::string ids = hex8(static_cast<unsigned>(pid));
    bool found = false;
    for (const std::string& line : readLines(c.file)) {
      if (line.find("forked child") == std::string::npos) continue;
      found = true;
      // The child's own process and (only) thread.
      EXPECT_TRUE(line.find(ids + ":" + ids) != std::string::npos ||
                  line.find("pid=" + ids + "\ttid=" + ids) != std::string::npos)
          << line;
    }
    EXPECT_TRUE(found);
    std::printf(
        "[ figures ] %s: fork() took %.2f ms with a thread inside; the child wrote its "
        "line and ended %.0f ms after the fork\n",
        c.mutex, forkMs, childMs);
  }
}

}  // namespace
