// Runs the installed-form qel program (not the in-process commands) through the shell, so tests
// see what a user sees: real standard streams, redirections, exit status.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace qel::test {

// The exit status and both outputs of one run of the qel binary.
struct BinaryRun {
  int status;
  std::string out;
  std::string err;
};

// The qel program of this build.
inline std::string qelBinary() { return std::string(QEL_BINARY_DIR) + "/tools/qel/qel"; }

// One word for the shell, quoted.
inline std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `program args` with standard input from `input` and standard output to `output` (both
// shell redirection targets; output "" keeps it in a file beside `scratch`), killed after
// `seconds` (status 124 then). `scratch` is a folder for the captured streams.
inline BinaryRun runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& scratch,
                            const std::string& input = "/dev/null", const std::string& output = "",
                            int seconds = 20) {
  const auto out = scratch / "run.out";
  const auto err = scratch / "run.err";
  std::string command = "timeout -s KILL " + std::to_string(seconds) + " " + shellQuote(program);
  for (const std::string& arg : args) command += " " + shellQuote(arg);
  command += " <" + shellQuote(input) + " >" + shellQuote(output.empty() ? out.string() : output) +
             " 2>" + shellQuote(err.string());
  const int raw = std::system(command.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  BinaryRun run{status, output.empty() ? slurp(out) : std::string(), slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// The same for the qel binary.
inline BinaryRun runQelBinary(const std::vector<std::string>& args,
                              const std::filesystem::path& scratch,
                              const std::string& input = "/dev/null",
                              const std::string& output = "", int seconds = 20) {
  return runProgram(qelBinary(), args, scratch, input, output, seconds);
}

}  // namespace qel::test
