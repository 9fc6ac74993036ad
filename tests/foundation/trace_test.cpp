// The trace file under its settings, and block traces; each setting combination in a fresh
// process, since a process reads its settings once.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/log.h>
#include <qelutils/registry.h>
#include <qelutils/trace.h>
#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::runChild;

// A file that cannot be opened gives an empty list, just as an empty file does, so a case that
// expects no output does not tell the two apart.
std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message part of each trace line ("L<level> <module>").
std::vector<std::string> messages(const fs::path& file) {
  std::vector<std::string> out;
  // Lines that do not fit this shape are dropped without a failure. The limit test relies on that:
  // its filler line of "y" never shows up among the messages.
  const std::regex line(R"(^.*\tmodule=[^\t]*\tfunc=[^\t]*\t(.*)\tsrc=.*$)");
  for (const std::string& text : readLines(file)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) out.push_back(m[1]);
  }
  return out;
}

// The name is both the label of a failure and the case's own folder, so it must be unique within a
// test; otherwise a case would also read the lines of an earlier one.
struct Settings {
  const char* name;
  long disable;         // -1: not set
  long level;           // -1: not set
  const char* modules;  // null: not set
};

class TraceTest : public qel::test::TempFolderTest {
 protected:
  // Writes the settings to the store, then traces levels 0 to 4 in modules "Alpha" and "beta"
  // from a fresh process; returns the messages written.
  std::vector<std::string> traceUnder(const Settings& s) {
    const fs::path repo = path(s.name);
    fs::create_directories(repo);
    setOrClear("DisableTracing", s.disable);
    setOrClear("TraceLevel", s.level);
    // Both branches write, so the module list of an earlier case does not carry over into this
    // one.
    if (s.modules != nullptr) {
      qelRegSetValue("TraceModule", s.modules);
    } else {
      qelRegSetValue("TraceModule", "");
    }
    // After the command and folder come pairs of level and module, ten in all. Every level of
    // "Alpha" precedes those of "beta", which fixes the order of the expected messages.
    std::vector<std::string> args = {"trace", repo.string()};
    for (const char* module : {"Alpha", "beta"}) {
      for (int level = 0; level <= 4; ++level) {
        args.push_back(std::to_string(level));
        args.push_back(module);
      }
    }
    EXPECT_EQ(runChild(args), 0);
    return messages(repo / "qeltrace2.txt");
  }

  static void setOrClear(const char* name, long value) {
    // A value that is not set is written as its default here, which means the same.
    if (value >= 0) {
      qelRegSetValue(name, static_cast<std::uint32_t>(value));
    } else if (std::string(name) == "TraceLevel") {
      // This is the 32-bit pattern of -1. Zero would not do for "not set", since the table tests
      // level 0 as a setting of its own.
      qelRegSetValue(name, 0xFFFFFFFFU);
    } else {
      qelRegSetValue(name, 0U);
    }
  }
};

TEST_F(TraceTest, SettingsDecideWhatIsWritten) {
  struct Case {
    Settings settings;
    std::vector<std::string> written;
  };
  // The rows expect a message when its level is at least TraceLevel: with 2, levels 2 to 4 are
  // written. A TraceLevel of 0 or 4 writes nothing, not even level 4, and DisableTracing wins over
  // a valid level. Module names are split at semicolons, compared without regard to case, and
  // empty pieces match nothing.
  const Case cases[] = {
      {{"unset", -1, -1, nullptr}, {}},
      {{"level0", -1, 0, nullptr}, {}},
      {{"level4", -1, 4, nullptr}, {}},
      {{"level2", -1, 2, nullptr},
       {"L2 Alpha", "L3 Alpha", "L4 Alpha", "L2 beta", "L3 beta", "L4 beta"}},
      {{"level1", -1, 1, nullptr},
       {"L1 Alpha", "L2 Alpha", "L3 Alpha", "L4 Alpha", "L1 beta", "L2 beta", "L3 beta",
        "L4 beta"}},
      {{"disabled", 1, 1, nullptr}, {}},
      {{"modules", -1, 3, "gamma;ALPHA"}, {"L3 Alpha", "L4 Alpha"}},
      {{"emptypieces", -1, 3, ";;BETA;"}, {"L3 beta", "L4 beta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.name);
    EXPECT_EQ(traceUnder(c.settings), c.written);
  }
}

TEST_F(TraceTest, LineFormatAndRotation) {
  const fs::path repo = path("repo");
  fs::create_directories(repo);
  qelRegSetValue("DisableTracing", 0U);
  qelRegSetValue("TraceLevel", 1U);
  qelRegSetValue("TraceModule", "");
  // The limit must lie between the length of one line and that of two, or the line counts after
  // the second run would differ.
  qelRegSetValue("MaxTraceFileSize", 200U);
  ASSERT_EQ(runChild({"trace", repo.string(), "1", "mod"}), 0);
  const std::vector<std::string> lines = readLines(repo / "qeltrace2.txt");
  ASSERT_EQ(lines.size(), 1U);
  const std::regex format(
      R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\tpid=[0-9a-f]{8}\ttid=[0-9a-f]{8}\texec=[^\t]+\tmodule=mod\tfunc=func\tL1 mod\tsrc=file\.cpp @line=  42 modified@stamp$)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
  // The year is written with two digits.
  win32::SYSTEMTIME now{};
  win32::GetLocalTime(&now);
  char year[8];
  std::snprintf(year, sizeof year, "%02d/", now.wYear - 2000);
  // The date starts with the year, so 2025 would give "25/".
  EXPECT_EQ(lines[0].substr(0, 3), year);

  // Past 200 bytes the file moves to the backup before the next line. Null texts are empty.
  ASSERT_EQ(runChild({"trace", repo.string(), "1", "mod", "1", "-"}), 0);
  const std::vector<std::string> fresh = readLines(repo / "qeltrace2.txt");
  ASSERT_EQ(fresh.size(), 1U);
  // Only the message shows "(null)"; module, function and source are left blank. The search ends
  // at the "@", so the next check is needed to show that no stamp follows it.
  EXPECT_NE(fresh[0].find("\tmodule=\tfunc=\tL1 (null)\tsrc= @line=  42 modified@"),
            std::string::npos)
      << fresh[0];
  EXPECT_TRUE(fresh[0].ends_with("modified@")) << fresh[0];
  // The backup holds the line of the first run and the first line of the second. The file was
  // still within the limit when that one was appended, and only the line after it found the file
  // too long.
  EXPECT_EQ(readLines(repo / "qeltrace2.bak").size(), 2U);
}

// A file of exactly MaxTraceFileSize bytes is appended to; one byte more moves it to the backup
// before the next line.
TEST_F(TraceTest, AFileOfExactlyTheLimitIsAppendedTo) {
  qelRegSetValue("DisableTracing", 0U);
  qelRegSetValue("TraceLevel", 1U);
  qelRegSetValue("TraceModule", "");
  qelRegSetValue("MaxTraceFileSize", 200U);
  for (const std::size_t size : {std::size_t{200}, std::size_t{201}}) {
    SCOPED_TRACE(size);
    const fs::path repo = path("limit" + std::to_string(size));
    fs::create_directories(repo);
    // The newline counts towards the size: 199 letters and a newline make 200 bytes. It also keeps
    // an appended message on a line of its own.
    const std::string old = std::string(size - 1, 'y') + "\n";
    { std::ofstream(repo / "qeltrace2.txt", std::ios::binary) << old; }
    ASSERT_EQ(runChild({"trace", repo.string(), "1", "mod"}), 0);
    std::ifstream in(repo / "qeltrace2.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool appended = size == 200;
    EXPECT_EQ(text.compare(0, old.size(), old) == 0, appended);
    EXPECT_EQ(readLines(repo / "qeltrace2.txt").size(), appended ? 2U : 1U);
    EXPECT_EQ(fs::exists(repo / "qeltrace2.bak"), !appended);
    // The message is found in both cases, whether it follows the filler or starts a new file.
    EXPECT_EQ(messages(repo / "qeltrace2.txt"), std::vector<std::string>{"L1 mod"});
  }
}

// The process and thread identifiers of a line are its writer's, also on a second thread.
TEST_F(TraceTest, PidAndTidAreTheWritersOwnOnASecondThread) {
  const fs::path repo = path("thread");
  fs::create_directories(repo);
  qelRegSetValue("DisableTracing", 0U);
  qelRegSetValue("TraceLevel", 1U);
  qelRegSetValue("TraceModule", "");
  qel::test::Child child({"trace-thread", repo.string()});
  ASSERT_TRUE(child.waitReady());
  EXPECT_EQ(child.wait(), 0);
  // The child reports its pid and tid as eight characters each with one separator between them,
  // hence the offsets 0 and 9.
  const std::string pid = child.line().substr(0, 8);
  const std::string tid = child.line().substr(9, 8);
  // On Linux the main thread's tid equals the pid, so equal values would mean the line came from
  // the wrong thread.
  EXPECT_NE(pid, tid);  // not the main thread
  const std::vector<std::string> lines = readLines(repo / "qeltrace2.txt");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("\tpid=" + pid + "\ttid=" + tid + "\t"), std::string::npos)
      << lines[0] << " / " << child.line();
}

TEST_F(TraceTest, PlantedLinksAreNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link owned by another user";
  const fs::path repo = path("repo");
  fs::create_directories(repo);
  qelRegSetValue("DisableTracing", 0U);
  qelRegSetValue("TraceLevel", 1U);
  qelRegSetValue("TraceModule", "");
  // With so low a limit each line already exceeds it, so the three messages of one run make the
  // writer use both the trace file and the backup name.
  qelRegSetValue("MaxTraceFileSize", 10U);
  const fs::path victim = path("victim.txt");
  { std::ofstream(victim) << "precious\n"; }
  for (const char* name : {"qeltrace2.txt", "qeltrace2.bak"}) {
    SCOPED_TRACE(name);
    // Removing a symlink leaves its target alone, so the victim survives into the second round,
    // and only one name is a link at a time.
    fs::remove(repo / "qeltrace2.txt");
    fs::remove(repo / "qeltrace2.bak");
    fs::create_symlink(victim, repo / name);
    // This changes the owner of the link itself; chown would follow it and change the victim
    // instead.
    ASSERT_EQ(lchown((repo / name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(runChild({"trace", repo.string(), "1", "m", "1", "m", "1", "m"}), 0);
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious\n");
  }
}

TEST(BlockTraceTest, NestedBlocksIndentAndMatch) {
  const fs::path log =
      fs::path(std::getenv("QEL_COMMON_APPDATA")) / "Taloma Corporation" / "Quelba" / "qellog.txt";
  {
    // The inner block ends before the outer one, and both end before the log is read, so the two
    // Leave lines are there, inner first.
    QelBlockTrace outer("outer %d%%", 1);
    { QelBlockTrace inner("inner"); }
  }
  const std::vector<std::string> lines = readLines(log);
  // The log may hold earlier lines, so only the last four are examined.
  ASSERT_GE(lines.size(), 4U);
  const auto message = [](const std::string& line) {
    // After "[exe] pid:tid ".
    const std::size_t close = line.find("] ");
    // The search starts behind "] " and so finds the space after pid:tid. In "[a] 1:2 *inner:
    // Enter" the bracket is at 2, the search starts at 4 and finds 7, and the message begins at 8.
    return line.substr(line.find(' ', close + 2) + 1);
  };
  EXPECT_EQ(message(lines[lines.size() - 4]), "outer 1%: Enter");
  EXPECT_EQ(message(lines[lines.size() - 3]), "*inner: Enter");
  EXPECT_TRUE(message(lines[lines.size() - 2]).starts_with("*inner: Leave: "));
  EXPECT_TRUE(message(lines[lines.size() - 1]).starts_with("outer 1%: Leave: "));
  EXPECT_TRUE(message(lines.back()).ends_with(" msec"));
  EXPECT_EQ(QelTls::getData().traceDepth, 0U);
}

TEST(BlockTraceTest, DeepNestingStaysInsideTheBuffer) {
  // The depth is set by hand because it drives the indent; together with the 3000-character name
  // it asks for far more text than an ordinary line.
  QelTls::getData().traceDepth = 5000;
  {
    // The temporary string is gone once this declaration ends, so the Leave line cannot depend on
    // the pointer passed here.
    QelBlockTrace deep("%s", std::string(3000, 'n').c_str());
    EXPECT_EQ(QelTls::getData().traceDepth, 5001U);
  }
  EXPECT_EQ(QelTls::getData().traceDepth, 5000U);
  // The depth outlives the test, and the nesting test expects to start and end at 0 if it runs
  // later on this thread.
  QelTls::getData().traceDepth = 0;
}

}  // namespace
