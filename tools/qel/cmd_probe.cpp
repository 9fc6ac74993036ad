// qel probe: the platform probe's answers to its five queries.
#include <CLI/CLI.hpp>
#include <ostream>

#include <qelutils/objects.h>
#include <qelutils/probe.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

// Gathers the answers of qelutil to queries 0 to 4, the object folder and whether it is shared
// into one record, and emits it as text or JSON. The numbers are passed on as returned, and the
// help footer explains the first five by key, so a key renamed in the record must be renamed there
// too. The exit status is 0 whatever the answers are.
int runProbe(bool json, std::ostream& out) {
  emit(out,
       Json{{"nt_family", qelutil(0)},
            {"group_level", qelutil(1)},
            {"debugger", qelutil(2)},
            {"nt5_or_later", qelutil(3)},
            {"nt6_or_later", qelutil(4)},
            {"object_folder", qelObjectFolder()},
            {"object_folder_shared", qelObjectFolderShared()}},
       json);
  return 0;
}

const bool registered = registerCommand(
    {"probe", "Show what the platform probe answers about this system and user",
     [](CLI::App& app) -> Action {
       app.footer(
           "Keys:\n"
           "  nt_family     1: the system counts as the NT family\n"
           "  group_level   the user's group: 4 administrator (root), 2 user, 1 a user without\n"
           "                a passwd entry, 0 the query failed\n"
           "  debugger      1 while a debugger is attached to qel\n"
           "  nt5_or_later  1: the system is of generation 5 or later\n"
           "  nt6_or_later  1: the system is of generation 6 or later");
       // Shared ownership keeps the flag alive: the parser writes to it after this lambda has
       // returned, and the action reads it later still.
       auto json = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       return [json](std::ostream& out, std::ostream&) { return runProbe(*json, out); };
     }});

}  // namespace
}  // namespace qel::tool
