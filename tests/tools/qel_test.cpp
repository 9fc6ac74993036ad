/*
 * Runs the tool with lists of arguments and checks what scripts rely on: the exit status and which
 * stream the text goes to. Answers come with status 0 on standard output, failures with status 1
 * and one line on standard error, and wrong command lines with status 2 and the usage. Most cases
 * sit in tables of arguments and expected text. One extra command is registered while the
 * program's globals are initialised, before the tests run, and throws a library error on demand,
 * so that error reporting can be tested without a broken file.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/probe.h>
#include <qelutils/version.h>

#include "src/foundation/throw.h"

#include "command.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::qel;
using qel::test::QelRun;

// A command that fails the way a library call does, to see how the tool reports it.
const bool kFailingCommand = qel::tool::registerCommand(
    {"test-fail", "Fails with a library error", [](CLI::App&) -> qel::tool::Action {
       // The return type is spelled out because the body only throws; it would otherwise be
       // deduced as void. Code 14 is the 0xe that the verbose test expects.
       return [](std::ostream&, std::ostream&) -> int {
         qel::detail::qelThrow(14, "Invalid wave-ov3 file");
       };
     }});

// Codes are read in decimal or hex and echoed in decimal, so 0x20 comes back as 32. A code without
// a text of its own gets the fallback with eight hex digits, as 7 does; 0xFFFFFFFF shows that the
// value is kept unsigned.
TEST(QelToolTest, ErrorShowsTheTextForACode) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"error", "5"}, "code: 5\ntext: Access was denied.\n"},
      {{"error", "0x20"},
       "code: 32\ntext: The file is in use by another opener whose sharing mode forbids this "
       "access.\n"},
      {{"error", "7"}, "code: 7\ntext: API error: 0x00000007\n"},
      {{"error", "0xFFFFFFFF"}, "code: 4294967295\ntext: API error: 0xffffffff\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const QelRun run = qel(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  const QelRun json = qel({"error", "5", "--json"});
  ASSERT_EQ(json.status, 0);
  const auto record = nlohmann::json::parse(json.out);
  EXPECT_EQ(record["code"], 5);
  EXPECT_EQ(record["text"], "Access was denied.");
}

TEST(QelToolTest, HelpAndVersion) {
  const QelRun help = qel({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);
  EXPECT_NE(help.out.find("error"), std::string::npos);
  const QelRun version = qel({"--version"});
  EXPECT_EQ(version.status, 0);
  // The first line is what scripts read; the lines after it are for people.
  EXPECT_TRUE(version.out.starts_with(std::string("qel ") + qelVersion() + "\n")) << version.out;
  EXPECT_NE(version.out.find("soname:  libqelutils.so.1\n"), std::string::npos) << version.out;
  // The version may hold digits and dots only, so a suffix such as "-dev" would fail here.
  EXPECT_EQ(std::string(qelVersion()).find_first_not_of("0123456789."), std::string::npos);
}

// --version --json, in either order and beside --verbose, is one JSON record; --version with
// a command stays the plain version, and --json alone is a usage error, as before.
TEST(QelToolTest, VersionAsJson) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--version", "--json"},
                                             {"--json", "--version"},
                                             {"--verbose", "--version", "--json"}}) {
    SCOPED_TRACE(args[0]);
    const QelRun run = qel(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record["program"], "qel");
    EXPECT_EQ(record["library"]["version"], qelVersion());
    EXPECT_EQ(record["library"]["soname"], "libqelutils.so.1");
    EXPECT_TRUE(record["build_type"].is_string());
    // Compared with the library's own answer, as the level differs between systems.
    EXPECT_EQ(record["platform"]["group_level"], qelutil(1));
    EXPECT_EQ(record["platform"]["nt6_or_later"], 1);
  }
  const QelRun withCommand = qel({"--version", "mode", "2"});
  EXPECT_EQ(withCommand.status, 0);
  EXPECT_TRUE(withCommand.out.starts_with("qel ")) << withCommand.out;
  EXPECT_EQ(qel({"--json"}).status, 2);
}

// The usage shown belongs to the innermost command that was recognised: "reg set" without its
// value gets the usage of "reg set", an unknown command that of qel itself. 0x100000000 is one
// past the largest 32-bit code and is refused, not cut to 0.
TEST(QelToolTest, UsageErrorsPrintTheUsageAndExit2) {
  const struct {
    std::vector<std::string> args;
    std::string usage;  // the usage line's start
  } cases[] = {
      {{}, "Usage: qel [OPTIONS]"},
      {{"no-such-command"}, "Usage: qel [OPTIONS]"},
      {{"error"}, "Usage: qel error "},
      {{"error", "abc"}, "Usage: qel error "},
      {{"error", "0x100000000"}, "Usage: qel error "},
      {{"error", "5", "--no-such-option"}, "Usage: qel error "},
      {{"reg", "set", "KEY"}, "Usage: qel reg set "},
      {{"log", "--tail", "-1"}, "Usage: qel log "},
  };
  for (const auto& c : cases) {
    // The first case has no arguments, and back() on an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    const QelRun run = qel(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("qel: ")) << run.err;
    // The newline in front demands that the usage starts a line of its own, after the error line.
    EXPECT_NE(run.err.find("\n" + c.usage), std::string::npos) << run.err;
  }
  // What a user mistyped is named plainly.
  const struct {
    std::vector<std::string> args;
    std::string first;  // the first line of the error
  } plain[] = {
      {{"nosuch"}, "qel: unknown command: nosuch\n"},
      {{"--verbose", "ea3", "nosuch", "x"}, "qel: unknown command: ea3 nosuch\n"},
      {{"log", "--tail", "-1"}, "qel: --tail: the number of lines must be 0 or more, not -1\n"},
      {{"log", "--path", "--tail", "3"}, "qel: --path excludes --tail\n"},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.first);
    const QelRun run = qel(c.args);
    EXPECT_EQ(run.status, 2);
    // Takes the first line with its newline. If there were none, npos + 1 wraps to 0 and the empty
    // string fails the comparison.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.first);
  }
}

// A file name from outside never acts on the terminal: its control bytes are escaped in the
// error line, and it is named once.
TEST(QelToolTest, ErrorLinesEscapeControlBytesOfNames) {
  // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
  // and the "b" would become part of it.
  const std::string name =
      "/nonexistent/a\x1b]0;title\x07"
      "b\nc.mp3";
  for (const char* command : {"info", "sha1", "hexdump", "ber"}) {
    SCOPED_TRACE(command);
    const QelRun run = qel({command, name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
    // The one newline is the end of the line; the one inside the name must appear as \x0a.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const std::string shown = "/nonexistent/a\\x1b]0;title\\x07b\\x0ac.mp3";
    EXPECT_TRUE(run.err.starts_with("qel: " + shown + ": ")) << run.err;
    // The search starts behind the first mention: 5 is the length of "qel: ".
    EXPECT_EQ(run.err.find(shown, 5 + shown.size()), std::string::npos) << run.err;
  }
}

// By default only the message is printed; the code and source position that the library puts in
// front appear with --verbose.
TEST(QelToolTest, LibraryErrorsAreOneLineAndExit1) {
  const QelRun run = qel({"test-fail"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "qel: Invalid wave-ov3 file\n");
  // --verbose shows the library's whole text, code and line included, wherever it stands.
  for (const auto& args : {std::vector<std::string>{"--verbose", "test-fail"},
                           std::vector<std::string>{"test-fail", "--verbose"}}) {
    const QelRun verbose = qel(args);
    EXPECT_EQ(verbose.status, 1);
    EXPECT_TRUE(verbose.err.starts_with("qel: (0xe)<")) << verbose.err;
    EXPECT_TRUE(verbose.err.ends_with("> - Invalid wave-ov3 file\n")) << verbose.err;
  }
}

}  // namespace
