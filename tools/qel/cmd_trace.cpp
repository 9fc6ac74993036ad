// qel trace: the trace settings a process started now would use, and where its file goes.
#include <CLI/CLI.hpp>
#include <ostream>

#include <qelutils/registry.h>
#include <qelutils/repository.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

// A query that leaves its variable alone keeps the start value, so 0xFFFFFFFF stands for a level
// that was not set and 10240 is the size then shown.
int runTrace(bool json, std::ostream& out) {
  std::uint32_t disabled = 0;
  std::uint32_t level = 0xFFFFFFFF;
  std::uint32_t maxSize = 10240;
  std::string modules;
  qelRegQueryValue("DisableTracing", disabled, false);
  const bool levelSet = qelRegQueryValue("TraceLevel", level, false);
  qelRegQueryValue("TraceModule", modules, false);
  qelRegQueryValue("MaxTraceFileSize", maxSize, false);
  // A DisableTracing other than 0 wins over the level. Levels 0 and 4 give off, and so does the
  // untouched start value, since 0xFFFFFFFF is above 3.
  const bool on = disabled == 0 && level >= 1 && level <= 3;
  std::string file;
  const bool exists = qelResolveRepositoryFile("qeltrace2.txt", file);
  // A full file moves to the backup name beside it.
  const std::size_t slash = file.rfind('/');
  // The slash is kept, so /a/b/qeltrace2.txt (slash at 4, first 5 characters) gives
  // /a/b/qeltrace2.bak; without a slash the backup is the bare name.
  const std::string backup =
      (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "qeltrace2.bak";
  emit(out,
       Json{{"tracing", on ? "on" : "off"},
            {"DisableTracing", disabled},
            {"TraceLevel", levelSet && level != 0xFFFFFFFF ? Json(level) : Json(nullptr)},
            {"TraceModule", modules},
            {"MaxTraceFileSize", maxSize},
            {"file", file},
            {"fileExists", exists},
            {"backup", backup}},
       json);
  return 0;
}

const bool registered = registerCommand(
    {"trace", "Show the trace settings in force and where the trace file is written",
     [](CLI::App& app) -> Action {
       app.footer(
           "Tracing is on when DisableTracing is 0 and TraceLevel is 1, 2 or 3 (calls of that\n"
           "level and above are written). Turn it on with:\n"
           "  qel reg set 'SOFTWARE\\Taloma Corporation\\Quelba' TraceLevel 1 --dword\n"
           "The settings are read once when a process starts tracing. The file is qeltrace2.txt\n"
           "in the first repository folder that has one (see qel repo).");
       // The flag is bound to this bool, which is filled only after the setup has returned, so the
       // action shares ownership to keep it alive.
       auto json = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       return [json](std::ostream& out, std::ostream&) { return runTrace(*json, out); };
     }});

}  // namespace
}  // namespace qel::tool
