// qel probe: the platform probe's answers to its five queries.
#include <CLI/CLI.hpp>
#include <ostream>

#include <qelutils/probe.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

int runProbe(bool json, std::ostream& out) {
  emit(out,
       Json{{"nt_family", qelutil(0)},
            {"group_level", qelutil(1)},
            {"debugger", qelutil(2)},
            {"nt5_or_later", qelutil(3)},
            {"nt6_or_later", qelutil(4)}},
       json);
  return 0;
}

const bool registered = registerCommand(
    {"probe", "Show the platform probe's answers (queries 0 to 4)", [](CLI::App& app) -> Action {
       auto json = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       return [json](std::ostream& out, std::ostream&) { return runProbe(*json, out); };
     }});

}  // namespace
}  // namespace qel::tool
