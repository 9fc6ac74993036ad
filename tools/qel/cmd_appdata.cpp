// qel appdata: the shared data folder (made if missing) and who may use it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "command.h"
#include "output.h"
#include "shared_folder.h"

namespace qel::tool {
namespace {

// Gets the shared data folder, reads its permission bits and prints them in octal with the paths
// of the log and its backup inside it.
int runAppdata(bool json, std::ostream& out) {
  namespace fs = std::filesystem;
  const std::string folder = sharedDataFolder();
  const auto perms = fs::status(folder).permissions();
  char mode[8];
  // The mask keeps the set-id and sticky bits beside the nine access bits, so a sticky folder open
  // to all shows as 1777; four octal digits at most also fit the buffer.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(perms) & 07777);
  emit(out,
       Json{{"folder", folder},
            {"mode", mode},
            {"access",
             "every local user may create, read, change and delete files inside; what anyone "
             "creates stays so where the file system keeps default ACL entries"},
            {"log", folder + "/qellog.txt"},
            {"backup", folder + "/qellog.bak"}},
       json);
  return 0;
}

const bool registered = registerCommand(
    {"appdata", "Show the shared data folder that holds the debug log (made if missing)",
     [](CLI::App& app) -> Action {
       // The flag is written after this lambda returns, so the option and the action share it on
       // the heap.
       auto json = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       return [json](std::ostream& out, std::ostream&) { return runAppdata(*json, out); };
     }});

}  // namespace
}  // namespace qel::tool
