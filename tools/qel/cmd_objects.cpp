// qel objects: the named objects that processes share, with their kind and holders.
#include <CLI/CLI.hpp>
#include <ostream>

#include <qelutils/objects.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

int runObjects(bool json, std::ostream& out) {
  const std::vector<QelObjectInfo> found = qelListObjects();
  Json objects = Json::array();
  for (const QelObjectInfo& o : found) {
    objects.push_back(Json{{"name", o.name}, {"kind", o.kind}, {"holders", o.holders}});
  }
  // The reader/writer locks that some of them make up, with their reader counts.
  Json rwlocks = Json::array();
  for (const QelRWLockObjects& l : qelListRWLocks(found)) {
    rwlocks.push_back(Json{{"name", l.name},
                           {"objects", l.objects},
                           {"readers", l.readersKnown ? Json(l.readers) : Json(nullptr)}});
  }
  emit(out,
       Json{{"folder", qelObjectFolder()},
            {"count", objects.size()},
            {"objects", objects},
            {"rwlocks", rwlocks}},
       json);
  return 0;
}

const bool registered = registerCommand(
    {"objects",
     "List the named objects in the object folder and the reader/writer locks they make up",
     [](CLI::App& app) -> Action {
       auto json = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       return [json](std::ostream& out, std::ostream&) { return runObjects(*json, out); };
     }});

}  // namespace
}  // namespace qel::tool
