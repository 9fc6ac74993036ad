// qel: the command-line face of the library. The commands live in cmd_*.cpp.
#include <iostream>
#include <string>
#include <vector>

#include "command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qel::tool::runQel(args, std::cout, std::cerr);
}
