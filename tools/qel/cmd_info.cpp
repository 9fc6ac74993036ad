// qel info FILE...: what each file's audio header says, through the recognisers of
// info_formats.h. Every file is tried; the exit status is 1 when any of them failed.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include <qelutils/exception.h>

#include "command.h"
#include "info_formats.h"
#include "output.h"

namespace qel::tool {
namespace {

struct InfoArgs {
  std::vector<std::string> files;
  bool json = false;
};

// The whole file; throws std::runtime_error with the system's reason when it cannot be read.
std::vector<std::uint8_t> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(std::string("cannot read: ") + std::strerror(errno));
  return bytes;
}

int runInfo(const InfoArgs& args, std::ostream& out, std::ostream& err) {
  Json records = Json::array();
  int status = 0;
  for (const std::string& file : args.files) {
    try {
      const std::vector<std::uint8_t> bytes = readWhole(file);
      records.push_back(describeFile({file, bytes}));
    } catch (const std::exception& e) {
      err << "qel: " << file << ": " << e.what() << "\n";
      if (args.json) records.push_back(Json{{"file", file}, {"error", e.what()}});
      status = 1;
    }
  }
  if (args.files.size() == 1) {
    if (status == 0) emit(out, records.front(), args.json);
  } else if (args.json) {
    emit(out, records, true);
  } else {
    Json good = Json::array();
    for (const Json& record : records) {
      if (!record.contains("error")) good.push_back(record);
    }
    emit(out, good, false);
  }
  return status;
}

const bool registered = registerCommand(
    {"info", "Show the audio header of each file (one JSON object, or an array for several)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<InfoArgs>();
       app.add_option("FILE", args->files, "audio files")->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream& err) { return runInfo(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
