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
  bool brief = false;
};

// The fields a one-line summary shows when a record has them, in this order.
constexpr const char* kBriefKeys[] = {"container", "mode",       "version",           "layer",
                                      "codecId",   "bitRate",    "samplingFrequency", "channels",
                                      "duration",  "contentType"};

// "FILE: FORMAT (key value, ...)" for one record.
std::string briefLine(const Json& record) {
  std::string line = record["file"].get<std::string>() + ": " + record["format"].get<std::string>();
  std::string fields;
  for (const char* key : kBriefKeys) {
    if (!record.contains(key) || record[key].is_null() || record[key].is_structured()) continue;
    const Json& value = record[key];
    fields += (fields.empty() ? "" : ", ") + std::string(key) + " " +
              (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return fields.empty() ? line : line + " (" + fields + ")";
}

int runInfo(const InfoArgs& args, std::ostream& out, std::ostream& err) {
  // JSON is written once all files are seen (one object, or one array); text goes out as each
  // file is done, a blank line between records, errors on `err` in their place.
  Json records = Json::array();
  int status = 0;
  bool shown = false;
  for (const std::string& file : args.files) {
    Json record;
    try {
      const InputFile input(file, std::cin);
      record = describeFile({file, input.bytes()});
    } catch (const std::exception& e) {
      const std::string name = file == "-" ? "standard input" : file;
      const std::string reason = reasonOf(e, name);
      err << errorLine(name + ": " + reason);
      record = Json{{"file", file}, {"error", reason}};
      status = 1;
    }
    if (args.json) {
      records.push_back(std::move(record));
    } else if (!record.contains("error")) {
      if (args.brief) {
        emit(out, Json(briefLine(record)), false);
        continue;
      }
      if (shown) out << "\n";
      emit(out, textRecord(record), false);
      shown = true;
    }
  }
  // One file gives one object, its error object included, so the output is always JSON.
  if (args.json) emit(out, args.files.size() == 1 ? records.front() : records, true);
  return status;
}

const bool registered = registerCommand(
    {"info", "Show what the audio header of each file says ('-': standard input)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<InfoArgs>();
       app.add_option("FILE", args->files,
                      "audio files, or - for standard input (at most 64 MiB: more is refused "
                      "once the 64 MiB are read)")
           ->required();
       app.add_flag("--json", args->json,
                    "JSON output: one object, or an array for several files; a file that fails "
                    "gives {\"file\", \"error\"}");
       app.add_flag("--brief", args->brief, "one line for each file: its format and main fields")
           ->excludes("--json");
       return [args](std::ostream& out, std::ostream& err) { return runInfo(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
