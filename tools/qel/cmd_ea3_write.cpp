// qel ea3 new / qel ea3 set: write an EA3 header for a mode, or rewrite one in place.
#include <CLI/CLI.hpp>
#include <ostream>
#include <vector>

#include <qelutils/ea3.h>
#include <qelutils/ovp.h>

#include "codec_output.h"
#include "command.h"
#include "file_replace.h"
#include "output.h"

namespace qel::tool {
namespace {

struct NewArgs {
  std::string mode;
  std::string output;
  bool tag = false;
  bool json = false;
};

struct SetArgs {
  std::string file;
  std::string mode;
  bool json = false;
};

int runNew(const NewArgs& args, std::ostream& out) {
  const Ov3::Param p = Ov3::getParam(parseMode(args.mode));
  Ea3::Header h;
  h.reset();
  h.setOv3Param(p);
  std::vector<std::uint8_t> bytes;
  if (args.tag) bytes.assign(Ovp::emptyId3Tag, Ovp::emptyId3Tag + Ovp::emptyId3TagSize);
  bytes.insert(bytes.end(), h.data(), h.data() + sizeof h);
  replaceFile(args.output, bytes);
  emit(out,
       Json{{"file", args.output},
            {"mode", h.getOv3Mode()},
            {"tagSize", args.tag ? Ovp::emptyId3TagSize : 0u},
            {"size", bytes.size()}},
       args.json);
  return 0;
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

const bool registeredNew = registerCommand(
    {"ea3 new", "Write a new file holding an EA3 header for a mode", [](CLI::App& app) -> Action {
       auto args = std::make_shared<NewArgs>();
       app.add_option("--mode", args->mode, "mode number (decimal or 0x...)")
           ->required()
           ->check(CLI::Validator(checkMode, "MODE"));
       app.add_flag("--tag", args->tag, "put the empty tag in front of the header");
       app.add_option("-o,--output", args->output, "file to write")->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream&) { return runNew(*args, out); };
     }});

const bool registeredSet = registerCommand(
    {"ea3 set", "Rewrite the EA3 header of a file in place for a mode",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<SetArgs>();
       app.add_option("FILE", args->file, "EA3 file")->required();
       app.add_option("--mode", args->mode, "mode number (decimal or 0x...)")
           ->required()
           ->check(CLI::Validator(checkMode, "MODE"));
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream&) { return runSet(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
