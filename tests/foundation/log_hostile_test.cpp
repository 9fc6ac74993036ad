// The debug log and the trace against another local user: files planted under their mutexes'
// names, a mutex held for ever, writers killed in the middle of a line. Real processes, real
// uids.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <qelutils/lock.h>
#include <qelutils/log.h>
#include <qelutils/probe.h>
#include <qelutils/registry.h>

#include "src/foundation/mutex_names.h"
#include "src/platform/base/settings.h"
#include "src/platform/objects/named_object.h"

#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using detail::kLogMutexName;
using detail::kTraceMutexName;

const std::string kAttacker = "4242";

fs::path sharedFolder() {
  return fs::path(std::getenv("QEL_COMMON_APPDATA")) / "Taloma Corporation" / "Quelba";
}
fs::path logFile() { return sharedFolder() / "qellog.txt"; }

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasLineEndingIn(const fs::path& file, const std::string& tail) {
  for (const std::string& line : readLines(file)) {
    if (line.ends_with(tail)) return true;
  }
  return false;
}

// The file that holds the named mutex `name`, as the library names it.
fs::path objectFileOf(const char* name) {
  const std::string full = std::string(qelutil(3) != 0 ? "Global\\" : "") + name;
  return fs::path(win32::detail::objectDir()) / win32::detail::objectFileName(full);
}

// The milliseconds a write-script command printed: its first call and the longest other.
struct Timing {
  double first = -1;
  double longest = -1;
};

Timing run(Child& writer, const std::string& command) {
  writer.send(command);
  Timing t;
  if (!writer.waitReady(std::chrono::seconds(20))) {
    ADD_FAILURE() << "no answer to " << command;
    return t;
  }
  std::istringstream(writer.line()) >> t.first >> t.longest;
  return t;
}

// The log's prefix: time stamp, executable, process and thread.
const std::regex kLine(
    R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[[^\]]*\] [0-9a-f]{8}:[0-9a-f]{8} (.*)$)");

class LogHostileTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become other uids";
    fs::permissions(folder(), fs::perms::all);
    fs::create_directories(repo());
    qelRegSetValue("DisableTracing", 0U);
    qelRegSetValue("TraceLevel", 1U);
    qelRegSetValue("TraceModule", "");
    qelRegSetValue("MaxTraceFileSize", 10240U);
    qellog("start");  // makes the shared folder
  }
  fs::path repo() const { return path("repo"); }
  fs::path traceFile() const { return repo() / "qeltrace2.txt"; }
};

// A file another user planted under a mutex's name (random bytes, or a link) never takes a
// caller down: under the log's mutex name lines are still written, without the mutex; under the
// trace's the trace writes nothing; block traces go on either way.
TEST_F(LogHostileTest, FilesPlantedUnderTheMutexNamesNeverFailTheCaller) {
  const fs::path victim = path("victim.txt");
  { std::ofstream(victim) << "precious\n"; }
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  for (const char* mutex : {kLogMutexName, kTraceMutexName}) {
    for (const bool link : {false, true}) {
      const std::string tag =
          std::string(mutex == kLogMutexName ? "log" : "trace") + (link ? "-link" : "-bytes");
      SCOPED_TRACE(tag);
      const fs::path object = objectFileOf(mutex);
      fs::remove(object);
      ASSERT_EQ(runChild(link ? std::vector<std::string>{"as-uid", kAttacker, "plant-link",
                                                         victim.string(), object.string()}
                              : std::vector<std::string>{"as-uid", kAttacker, "plant-bytes",
                                                         object.string(), "65536"}),
                0);
      Child writer({"write-script", repo().string()});
      const Timing logged = run(writer, "log 3 logged-" + tag);
      run(writer, "trace 3 traced-" + tag);
      run(writer, "block 2 block-" + tag);
      writer.send("");
      EXPECT_EQ(writer.wait(), 0);  // not 134: nothing escaped
      for (const char* n : {" 0", " 1", " 2"}) {
        EXPECT_TRUE(hasLineEndingIn(logFile(), "logged-" + tag + n)) << n;
      }
      EXPECT_TRUE(hasLineEndingIn(logFile(), "block-" + tag + " 1: Enter"));
      EXPECT_EQ(
          hasLineEndingIn(traceFile(), "traced-" + tag + " 2\tsrc=script.cpp @line=   1 modified@"),
          mutex == kLogMutexName);
      EXPECT_EQ(readText(victim), "precious\n");
      // The plant is handled inside: a caller's last message is not replaced by it.
      Child quiet({"log-text", "quiet-" + tag});
      quiet.waitReady();
      EXPECT_EQ(quiet.wait(), 0);
      EXPECT_EQ(quiet.line(), "");
      EXPECT_TRUE(hasLineEndingIn(logFile(), "quiet-" + tag));
      if (link) {
        EXPECT_TRUE(fs::is_symlink(object));
      } else {
        EXPECT_EQ(fs::file_size(object), 65536U);
      }
      std::printf("[ figures ] %s planted: first line %.3f ms, later lines at most %.3f ms\n",
                  tag.c_str(), logged.first, logged.longest);
      fs::remove(object);
    }
  }
}

// Another user holds a mutex for ever: the first line waits out the bound once, later lines do
// not wait, every line is written whole; at twice the rotation size lines are dropped, and once
// the mutex is had again one line says how many and the file rotates.
TEST_F(LogHostileTest, AMutexHeldForEverCostsOneBoundedWaitAndTheFileStaysBounded) {
  struct Case {
    const char* mutex;
    const char* command;
    fs::path file;
    std::uint64_t rotation;
  };
  const Case cases[] = {{kLogMutexName, "log", logFile(), 4194304},
                        {kTraceMutexName, "trace", traceFile(), 10240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const QelGlobalLock made(c.mutex);  // root's, as a library process would have made it
    Child holder({"as-uid", kAttacker, "global-lock", c.mutex});
    ASSERT_TRUE(holder.waitReady());
    Child writer({"write-script", repo().string()});
    const Timing held = run(writer, std::string(c.command) + " 20 held");
    EXPECT_GE(held.first, 1400);
    EXPECT_LT(held.first, 3000);
    EXPECT_LT(held.longest, 100);
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(hasLineEndingIn(
          c.file, "held " + std::to_string(i) +
                      (c.file == logFile() ? "" : "\tsrc=script.cpp @line=   1 modified@")))
          << i;
    }

    fs::resize_file(c.file, 2 * c.rotation);
    const Timing dropped = run(writer, std::string(c.command) + " 30 dropped");
    EXPECT_LT(dropped.first, 100);
    EXPECT_EQ(fs::file_size(c.file), 2 * c.rotation);

    holder.send("");
    EXPECT_EQ(holder.wait(), 0);
    run(writer, std::string(c.command) + " 1 after");
    writer.send("");
    EXPECT_EQ(writer.wait(), 0);
    fs::path backup = c.file;
    backup.replace_extension(".bak");
    EXPECT_EQ(fs::file_size(backup), 2 * c.rotation);
    const std::vector<std::string> fresh = readLines(c.file);
    ASSERT_EQ(fresh.size(), 2U);
    EXPECT_NE(fresh[0].find("30 lines were dropped while the"), std::string::npos) << fresh[0];
    EXPECT_NE(fresh[1].find("after 0"), std::string::npos) << fresh[1];
    std::printf(
        "[ figures ] %s mutex held by uid %s: first line %.1f ms, the next 19 at most "
        "%.3f ms; at the cap 30 lines dropped at most %.3f ms each\n",
        c.command, kAttacker.c_str(), held.first, held.longest, dropped.longest);
  }
}

// Whether `file` ends in a line break (true for a missing or empty file).
bool endsWithLineBreak(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return true;
  in.seekg(-1, std::ios::end);
  return in.get() == '\n';
}

// The last line of `text` without its line end ("" when `text` does not end in one).
std::string lastLine(const std::string& text) {
  if (text.size() < 2 || text.back() != '\n') return "";
  const std::size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     text.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

// A writer of another uid killed in the middle of its line, holding the mutex or not: the next
// line starts a line of its own after the fragment, which stays as it was. First a fragment
// left behind an abandoned mutex, then writers of nearly 4 MB lines killed as they write.
TEST_F(LogHostileTest, ALineAfterAWriterKilledMidLineStartsALine) {
  {
    Child holder({"as-uid", kAttacker, "global-lock", kLogMutexName});
    ASSERT_TRUE(holder.waitReady());
    ASSERT_EQ(runChild({"as-uid", kAttacker, "append-bytes", logFile().string(), "half a li"}), 0);
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  }
  qellog("after the abandoned mutex");
  const std::string text = readText(logFile());
  EXPECT_NE(text.find("\nhalf a li\n"), std::string::npos);
  std::smatch m;
  const std::string last = lastLine(text);
  ASSERT_TRUE(std::regex_match(last, m, kLine)) << last;
  EXPECT_EQ(m[1], "after the abandoned mutex");

  std::mt19937 random(std::random_device{}());
  // Up to 50 rounds, fewer where starting a process is slow (sanitizer builds).
  constexpr int kMostRounds = 50;
  int rounds = 0;
  int fragments = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0;
       round < kMostRounds && std::chrono::steady_clock::now() - started < std::chrono::seconds(4);
       ++round, ++rounds) {
    Child writer({"as-uid", kAttacker, "log-forever", "4000000"});
    ASSERT_TRUE(writer.waitReady());
    // Killed the moment its line shows half written (the kernel copies a long line in
    // pieces), or at a random moment of the next few milliseconds.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(2000 + random() % 40000);
    while (std::chrono::steady_clock::now() < until && endsWithLineBreak(logFile())) {
    }
    writer.kill(SIGKILL);
    EXPECT_EQ(writer.wait(), 128 + SIGKILL);
    const std::string before = readText(logFile());
    // Only a file below the rotation size keeps its fragment in front of the next line.
    if (!before.empty() && before.back() != '\n' && before.size() <= 4194304) ++fragments;
    const std::string mark = "whole " + std::to_string(round);
    qellog("%s", mark.c_str());
    const std::string after = readText(logFile());
    const std::string line = lastLine(after);
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << round << ": " << line.substr(0, 80);
    EXPECT_EQ(m[1], mark) << round;
    if (after.size() > before.size() && before.size() <= 4194304) {
      EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the fragment stays as it was";
    }
  }
  std::printf(
      "[ figures ] %d writers of uid %s killed as they wrote: %d left half a line, "
      "each ended before the next line\n",
      rounds, kAttacker.c_str(), fragments);
}

}  // namespace
}  // namespace qel::test
