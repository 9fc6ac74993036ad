// qel repo: the repository folders in their order, and where a file resolves among them.
#include <CLI/CLI.hpp>
#include <list>
#include <ostream>

#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/text.h>
#include <qelutils/win32.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

struct RepoArgs {
  std::string file;
  bool json = false;
};

// The list the library builds for this program: the "Repository" setting, then the folder of
// the running executable (qel's own).
Json folders() {
  Json list = Json::array();
  if (std::string setting; qelRegQueryValue("Repository", setting, false)) {
    std::list<std::string> pieces;
    qelSplitString(setting, ';', pieces);
    for (const std::string& piece : pieces) list.push_back(piece);
  }
  char exe[win32::MAX_PATH + 1] = {};
  const win32::DWORD n = win32::GetModuleFileNameA(nullptr, exe, win32::MAX_PATH);
  const std::string path(exe, n);
  if (const std::size_t slash = path.rfind('/'); n > 0 && slash != std::string::npos) {
    list.push_back(path.substr(0, slash));
  }
  return list;
}

int runRepo(const RepoArgs& args, std::ostream& out) {
  Json record{{"repository", qelGetRepository()}, {"folders", folders()}};
  if (!args.file.empty()) {
    std::string path;
    const bool found = qelResolveRepositoryFile(args.file.c_str(), path);
    record["file"] = args.file;
    record["path"] = path;
    record["found"] = found;
  }
  emit(out, record, args.json);
  return 0;
}

const bool registered = registerCommand(
    {"repo", "Show the repository folders, or where FILE resolves among them",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<RepoArgs>();
       app.add_option("FILE", args->file, "a file name to look for in the folders");
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream&) { return runRepo(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
