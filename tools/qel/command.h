// How the qel tool's subcommands plug in: each cmd_<name>.cpp registers itself.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qel::tool {

// Runs a parsed command: writes its result to `out`, errors to `err`; returns the exit status.
using Action = std::function<int(std::ostream& out, std::ostream& err)>;

// A subcommand: `path` is its words ("mode", "ea3 decode"); `setup` adds its options to the
// CLI11 app made for it and returns the action to run once the arguments are parsed.
struct Command {
  std::string path;
  std::string help;
  std::function<Action(CLI::App& app)> setup;
};

// Adds a command to the tool; call from a static initialiser in the command's own file.
bool registerCommand(Command command);

// Gives the group word of multi-word commands ("ea3") its one line of help.
bool registerGroup(const std::string& word, std::string help);

// Builds the command line that runQel parses, every command with its options, and shows it to
// `visit`: the manual page and the shell completion are written from it, so they cannot drift.
void visitCommandLine(const std::function<void(const CLI::App& app)>& visit);

// Parses `args` (without the program name) and runs the chosen command. Exit status: 0
// success, 1 failed operation ("qel: " and the reason on `err`, see errors.h; also a failed
// write to `out`), 2 usage error.
int runQel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qel::tool
