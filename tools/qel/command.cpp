#include "command.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

#include <qelutils/exception.h>
#include <qelutils/version.h>

namespace qel::tool {
namespace {

std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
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

int runQel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"qel: inspect and write audio headers, settings and the log", "qel"};
  app.set_version_flag("--version", std::string("qel ") + qelVersion());
  app.require_subcommand(1);

  // Parent apps for multi-word commands ("ea3 decode") are made once and shared.
  std::map<std::string, CLI::App*> parents;
  std::vector<std::pair<CLI::App*, Action>> actions;
  for (const Command& command : registry()) {
    const auto path = words(command.path);
    CLI::App* parent = &app;
    std::string key;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      key += path[i] + " ";
      auto found = parents.find(key);
      if (found == parents.end()) {
        CLI::App* sub = parent->add_subcommand(path[i], path[i] + " commands");
        sub->require_subcommand(1);
        found = parents.emplace(key, sub).first;
      }
      parent = found->second;
    }
    CLI::App* sub = parent->add_subcommand(path.back(), command.help);
    actions.emplace_back(sub, command.setup(*sub));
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
    out << "qel " << qelVersion() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "qel: " << e.what() << "\n";
    // Show the usage of the deepest command that was chosen.
    CLI::App* chosen = &app;
    while (!chosen->get_subcommands().empty()) chosen = chosen->get_subcommands().front();
    err << chosen->help();
    return 2;
  }

  for (auto& [sub, action] : actions) {
    if (sub->parsed()) {
      try {
        return action(out, err);
      } catch (const QELExceptionImpl& e) {
        err << "qel: " << e.what() << "\n";
        return 1;
      } catch (const std::exception& e) {
        err << "qel: " << e.what() << "\n";
        return 1;
      }
    }
  }
  err << app.help();
  return 2;
}

}  // namespace qel::tool
