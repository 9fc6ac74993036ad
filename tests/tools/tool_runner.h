// Runs the qel tool in-process for the CLI tests and keeps what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "output.h"

namespace qel::test {

// The exit status and both outputs of one qel run.
struct QelRun {
  int status;
  std::string out;
  std::string err;
};

// Runs qel with these arguments (without the program name).
inline QelRun qel(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = tool::runQel(args, out, err);
  return {status, out.str(), err.str()};
}

// Runs qel, expects success, and parses its output as JSON.
inline tool::Json qelJson(const std::vector<std::string>& args) {
  const QelRun run = qel(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return tool::Json::parse(run.out);
}

// The path of a file in the source tree's samples folder.
inline std::string sample(const std::string& name) {
  return std::string(QEL_SOURCE_DIR) + "/samples/" + name;
}

}  // namespace qel::test
