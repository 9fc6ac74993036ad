#include "command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

#include <qelutils/exception.h>
#include <qelutils/version.h>

#include "errors.h"
#include "version_info.h"

namespace qel::tool {
namespace {

// A static local is built at the first call, so static initialisers in other files can register
// whichever file is initialised first.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

std::map<std::string, std::string>& groupHelp() {
  static std::map<std::string, std::string> help;
  return help;
}

std::vector<std::string> words(const std::string& path) {
  std::istringstream in(path);
  std::vector<std::string> result;
  for (std::string w; in >> w;) result.push_back(w);
  return result;
}

}  // namespace

bool registerCommand(Command command) {
  registry().push_back(std::move(command));
  return true;
}

bool registerGroup(const std::string& word, std::string help) {
  groupHelp()[word] = std::move(help);
  return true;
}

namespace {

// A failed write to standard output is a failure of the command, as coreutils report it.
int checkWritten(std::ostream& out, std::ostream& err, int status) {
  // Cleared so that an older error is not reported as the cause; if the flush sets none, EIO
  // stands in.
  errno = 0;
  out.flush();
  if (out.good()) return status;
  const int error = errno != 0 ? errno : EIO;
  err << "qel: write error: " << std::strerror(error) << "\n";
  return 1;
}

// The words of a command that the tool does not have ("nosuch", "ea3 nosuch"), or "" when the
// arguments name one (or none, which the parser reports itself).
std::string unknownCommand(CLI::App& app, const std::vector<std::string>& args) {
  CLI::App* at = &app;
  std::string path;
  for (const std::string& arg : args) {
    if (arg.rfind('-', 0) == 0) continue;            // flags before the command's words
    if (at->get_subcommands({}).empty()) return {};  // a command: the rest are its own
    path += (path.empty() ? "" : " ") + arg;
    CLI::App* sub = nullptr;
    try {
      sub = at->get_subcommand(arg);
    } catch (const CLI::OptionNotFound&) {
    }
    if (sub == nullptr) return path;
    at = sub;
  }
  return {};
}

// The words that lead to `command` from the tool ("qel", "qel reg"), for its usage line.
std::string pathAbove(const CLI::App* command) {
  std::string path;
  for (const CLI::App* up = command->get_parent(); up != nullptr; up = up->get_parent()) {
    path = up->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

using Actions = std::vector<std::pair<CLI::App*, Action>>;

// The tool's own options and every registered command, each with the action it runs.
void buildCommandLine(CLI::App& app, bool& verbose, Actions& actions) {
  app.description(
      "qel: inspect audio headers and write new ones; show the settings, log, files and\n"
      "shared objects of the library");
  app.name("qel");
  app.set_version_flag("--version", std::string("qel ") + qelVersion(),
                       "show the version of the tool and of the library it runs with; with "
                       "--json also its SONAME, build type and the platform probe's main "
                       "answers, as JSON");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_flag("--verbose", verbose, "show the library's whole error text (code and line)");

  // Parent apps for multi-word commands ("ea3 decode") are made once and shared.
  std::map<std::string, CLI::App*> parents;
  for (const Command& command : registry()) {
    const auto path = words(command.path);
    CLI::App* parent = &app;
    std::string key;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      key += path[i] + " ";
      auto found = parents.find(key);
      if (found == parents.end()) {
        const auto help = groupHelp().find(path[i]);
        CLI::App* sub = parent->add_subcommand(
            path[i], help != groupHelp().end() ? help->second : path[i] + " commands");
        sub->require_subcommand(1);
        found = parents.emplace(key, sub).first;
      }
      parent = found->second;
    }
    CLI::App* sub = parent->add_subcommand(path.back(), command.help);
    actions.emplace_back(sub, command.setup(*sub));
  }
}

// `--version` alone or with `--json` (and `--verbose`, which changes nothing here), in any order.
bool versionRequest(const std::vector<std::string>& args, bool& json) {
  bool version = false;
  json = false;
  for (const std::string& arg : args) {
    if (arg == "--version") {
      version = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg != "--verbose") {
      return false;
    }
  }
  return version;
}

}  // namespace

void visitCommandLine(const std::function<void(const CLI::App& app)>& visit) {
  CLI::App app;
  bool verbose = false;
  Actions actions;
  buildCommandLine(app, verbose, actions);
  visit(app);
}

int runQel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool versionJson = false;
  if (versionRequest(args, versionJson)) {
    writeVersion(out, versionJson);
    return checkWritten(out, err, 0);
  }
  CLI::App app;
  bool verbose = false;
  Actions actions;
  buildCommandLine(app, verbose, actions);

  if (const std::string unknown = unknownCommand(app, args); !unknown.empty()) {
    err << errorLine("unknown command: " + unknown);
    err << app.help();
    return 2;
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion&) {
    writeVersion(out, false);
    return checkWritten(out, err, 0);
  } catch (const CLI::ParseError& e) {
    err << errorLine(e.what());
    // Show the usage of the deepest command that was chosen, its words from "qel" on.
    CLI::App* chosen = &app;
    while (!chosen->get_subcommands().empty()) chosen = chosen->get_subcommands().front();
    err << chosen->help(pathAbove(chosen));
    return 2;
  }

  setVerboseErrors(verbose);
  for (auto& [sub, action] : actions) {
    if (sub->parsed()) {
      int status = 1;
      try {
        status = action(out, err);
      } catch (const std::exception& e) {
        err << errorLine(reasonOf(e));
      }
      return checkWritten(out, err, status);
    }
  }
  err << app.help();
  return 2;
}

}  // namespace qel::tool
