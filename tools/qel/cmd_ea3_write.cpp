// qel ea3 new / qel ea3 set: write an EA3 header for a mode, or rewrite one in place.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <ostream>

#include <qelutils/ea3.h>

#include "codec_output.h"
#include "command.h"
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
  const std::int32_t mode = parseMode(args.mode);
  std::uint32_t id3Size = 0;
  // The header is changed in memory first: a mode it cannot hold leaves the file untouched.
  Ea3::Header h(args.file.c_str(), nullptr, nullptr, &id3Size);
  h.setOv3Param(Ov3::getParam(mode));
  Ea3::updateHeader(args.file.c_str(), h);
  emit(out, Json{{"file", args.file}, {"mode", h.getOv3Mode()}, {"headerOffset", id3Size}},
       args.json);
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
