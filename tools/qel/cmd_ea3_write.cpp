// qel ea3 new / qel ea3 set: write an EA3 header for a mode, or rewrite one in place.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <ostream>

#include <qelutils/ea3.h>

#include "codec_output.h"
#include "command.h"
#include "errors.h"
#include "input_file.h"
#include "new_header.h"
#include "output.h"

namespace qel::tool {
namespace {

struct SetArgs {
  std::string file;
  std::string mode;
  bool json = false;
};

int runNew(const NewHeaderArgs& args, std::ostream& out) {
  const Ov3::Param p = Ov3::getParam(parseMode(args.mode));
  Ea3::Header h;
  h.reset();
  h.setOv3Param(p);
  return writeNewHeaderFile(
      args, {h.data(), sizeof h}, [&h] { return h.getOv3Mode(); }, out);
}

int runSet(const SetArgs& args, std::ostream& out) {
  const Ov3::Param p = Ov3::getParam(parseMode(args.mode));
  std::int32_t mode = 0;
  std::uint32_t id3Size = 0;
  try {
    requireRegularOrMissing(args.file);
    // Read, change and write under one exclusive open: a concurrent writer is refused (code 22)
    // instead of losing its change, and a mode the header cannot hold leaves the file as it was.
    id3Size = Ea3::rewriteHeader(args.file.c_str(), [&](Ea3::Header& h) {
      h.setOv3Param(p);
      mode = h.getOv3Mode();
    });
  } catch (const std::exception& e) {
    throw fileError(args.file, e);
  }
  emit(out, Json{{"file", args.file}, {"mode", mode}, {"headerOffset", id3Size}}, args.json);
  return 0;
}

const bool registeredGroup =
    registerGroup("ea3", "Decode EA3 headers, write new ones, change the mode of one in place");

const bool registeredNew = registerNewHeaderCommand(
    "ea3 new", "Write a new file holding an EA3 header for a mode", runNew);

const bool registeredSet = registerCommand(
    {"ea3 set", "Rewrite the EA3 header of a file in place for a mode",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<SetArgs>();
       app.add_option("FILE", args->file, "EA3 file")->required();
       addModeOption(app, "--mode", args->mode, "mode number (decimal or 0x...)")->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream&) { return runSet(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
