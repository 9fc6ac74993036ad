// The multi-process helper's subcommands: each child_<area>.cpp registers its own.
//
// A subcommand writes "ready" on a line to standard output once it holds what the parent
// waits for, may read lines from standard input, and answers through its exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel::test {

using ChildCommand = std::function<int(const std::vector<std::string>& args)>;

// Registers a subcommand; call from a static initialiser.
bool registerChildCommand(const std::string& name, ChildCommand command);

// Runs a registered subcommand; 2 when there is none.
int runChildCommand(const std::string& name, const std::vector<std::string>& args);

// Writes "ready\n" to standard output and flushes it.
void signalReady();

// Reads one line from standard input (empty at end of input).
std::string readLine();

}  // namespace qel::test
