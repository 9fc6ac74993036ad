// qel objects: the named objects that processes share, with their kind and holders.
#include <CLI/CLI.hpp>
#include <ostream>

#include <qelutils/objects.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

int runObjects(bool json, std::ostream& out) {
  Json objects = Json::array();
  for (const QelObjectInfo& o : qelListObjects()) {
    objects.push_back(Json{{"name", o.name}, {"kind", o.kind}, {"holders", o.holders}});
  }
  emit(out, Json{{"folder", qelObjectFolder()}, {"count", objects.size()}, {"objects", objects}},
       json);
  return 0;
}

const bool registered = registerCommand(
    {"objects", "List the named objects in the object folder", [](CLI::App& app) -> Action {
       auto json = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       return [json](std::ostream& out, std::ostream&) { return runObjects(*json, out); };
     }});

}  // namespace
}  // namespace qel::tool
