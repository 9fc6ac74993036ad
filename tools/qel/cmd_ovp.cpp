// qel ovp new: write an OVP header for a mode.
#include <CLI/CLI.hpp>
#include <ostream>
#include <vector>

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

int runNew(const NewArgs& args, std::ostream& out) {
  Ovp::Header h;
  h.setOv3Param(Ov3::getParam(parseMode(args.mode)));
  std::vector<std::uint8_t> bytes;
  if (args.tag) bytes.assign(Ovp::emptyId3Tag, Ovp::emptyId3Tag + Ovp::emptyId3TagSize);
  const auto* header = reinterpret_cast<const std::uint8_t*>(&h);
  bytes.insert(bytes.end(), header, header + sizeof h);
  replaceFile(args.output, bytes);
  emit(out,
       Json{{"file", args.output},
            {"mode", h.getOv3Param().mode},
            {"tagSize", args.tag ? Ovp::emptyId3TagSize : 0u},
            {"size", bytes.size()}},
       args.json);
  return 0;
}

const bool registered = registerCommand(
    {"ovp new", "Write a new file holding an OVP header for a mode", [](CLI::App& app) -> Action {
       auto args = std::make_shared<NewArgs>();
       app.add_option("--mode", args->mode, "mode number (decimal or 0x...)")
           ->required()
           ->check(CLI::Validator(checkMode, "MODE"));
       app.add_flag("--tag", args->tag, "put the empty tag in front of the header");
       app.add_option("-o,--output", args->output, "file to write")->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream&) { return runNew(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
