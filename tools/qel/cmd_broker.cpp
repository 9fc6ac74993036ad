// qel broker status: is the handle broker reachable, who runs it, which policy it applies.
#include <CLI/CLI.hpp>
#include <ostream>
#include <sstream>

#include <qelutils/broker.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

// Asks the library for the broker's state and prints it as one record. An unreachable broker adds
// only the error text, a reachable one its uid, its pid and its policy, split into one array entry
// per non-empty line. The exit status follows the same test, 0 if reachable and 1 if not, so a
// script need not read the output.
int runBrokerStatus(bool json, std::ostream& out) {
  const QelBrokerStatus status = qelBrokerStatus();
  Json record = Json::object();
  record["socket"] = status.socket;
  record["used_by_this_process"] = status.used;
  record["reachable"] = status.reachable;
  if (!status.reachable) {
    record["error"] = status.error;
  } else {
    record["uid"] = status.uid;
    record["pid"] = status.pid;
    Json policy = Json::array();
    std::istringstream lines(status.policy);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) policy.push_back(line);
    }
    record["policy"] = policy;
  }
  emit(out, record, json);
  return status.reachable ? 0 : 1;
}

// Constants like these are initialised in the order they stand in, so the group is registered
// before its command.
const bool registeredGroup = registerGroup(
    "broker", "Show whether the privileged handle broker is reachable, and its policy");

const bool registered = registerCommand(
    {"broker status", "Show whether the handle broker is reachable, who runs it and its policy",
     [](CLI::App& app) -> Action {
       auto json = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       return [json](std::ostream& out, std::ostream&) { return runBrokerStatus(*json, out); };
     }});

}  // namespace
}  // namespace qel::tool
