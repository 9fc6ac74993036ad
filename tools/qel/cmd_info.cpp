// qel info FILE...: what each file's audio header says, through the recognisers of
// info_formats.h. Every file is tried; the exit status is 1 when any of them failed.
#include <CLI/CLI.hpp>
#include <iostream>
#include <ostream>
#include <vector>

#include "command.h"
#include "errors.h"
#include "info_formats.h"
#include "input_file.h"
#include "output.h"

namespace qel::tool {
namespace {

struct InfoArgs {
  std::vector<std::string> files;
  bool json = false;
};

int runInfo(const InfoArgs& args, std::ostream& out, std::ostream& err) {
  Json records = Json::array();
  int status = 0;
  for (const std::string& file : args.files) {
    try {
      const InputFile input(file, std::cin);
      records.push_back(describeFile({file, input.bytes()}));
    } catch (const std::exception& e) {
      const std::string name = file == "-" ? "standard input" : file;
      const std::string reason = reasonOf(e, name);
      err << "qel: " << name << ": " << reason << "\n";
      records.push_back(Json{{"file", file}, {"error", reason}});
      status = 1;
    }
  }
  if (args.json) {
    // One file gives one object, its error object included, so the output is always JSON.
    emit(out, args.files.size() == 1 ? records.front() : records, true);
    return status;
  }
  Json good = Json::array();
  for (const Json& record : records) {
    if (!record.contains("error")) good.push_back(textRecord(record));
  }
  if (!good.empty()) emit(out, args.files.size() == 1 ? good.front() : good, false);
  return status;
}

const bool registered = registerCommand(
    {"info", "Show what the audio header of each file says ('-': standard input)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<InfoArgs>();
       app.add_option("FILE", args->files, "audio files, or - for standard input")->required();
       app.add_flag("--json", args->json,
                    "JSON output: one object, or an array for several files; a file that fails "
                    "gives {\"file\", \"error\"}");
       return [args](std::ostream& out, std::ostream& err) { return runInfo(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
