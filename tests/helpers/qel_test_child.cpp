// qel_test_child: the program that multi-process tests fork and exec.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "child_main.h"

namespace qel::test {

// The map lives inside a function so that its first use builds it. Registrations run in static
// initialisers of other source files, in no fixed order against this one, and a namespace-scope
// map might not exist yet.
static std::map<std::string, ChildCommand>& commands() {
  static std::map<std::string, ChildCommand> table;
  return table;
}

bool registerChildCommand(const std::string& name, ChildCommand command) {
  // Registering a name twice keeps the later command.
  commands()[name] = std::move(command);
  return true;
}

int runChildCommand(const std::string& name, const std::vector<std::string>& args) {
  const auto found = commands().find(name);
  if (found == commands().end()) {
    std::fprintf(stderr, "qel_test_child: unknown command %s\n", name.c_str());
    return 2;
  }
  return found->second(args);
}

void signalReady() {
  std::fputs("ready\n", stdout);
  // Output to a pipe is buffered, so without the flush a parent could wait forever for the line.
  std::fflush(stdout);
}

std::string readLine() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

}  // namespace qel::test

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qel_test_child COMMAND [ARGS...]\n");
    return 2;
  }
  auto& table = qel::test::commands();
  const auto found = table.find(argv[1]);
  if (found == table.end()) {
    std::fprintf(stderr, "qel_test_child: unknown command %s\n", argv[1]);
    return 2;
  }
  // Skips the program name and the command, so a.at(0) is the command's first own argument.
  return found->second(std::vector<std::string>(argv + 2, argv + argc));
}
