// qel mode MODE: every field of the parameter record of a mode number.
#include <CLI/CLI.hpp>
#include <ostream>

#include <qelutils/codec.h>

#include "codec_output.h"
#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

struct ModeArgs {
  std::string mode;
  bool json = false;
};

int runMode(const ModeArgs& args, std::ostream& out, std::ostream& /*err*/) {
  emit(out, paramJson(Ov3::getParam(parseMode(args.mode))), args.json);
  return 0;
}

const bool registered = registerCommand(
    {"mode", "Show the codec parameters of a mode number", [](CLI::App& app) -> Action {
       auto args = std::make_shared<ModeArgs>();
       addModeOption(app, "MODE", args->mode, "mode number, decimal or 0x hexadecimal")->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream& err) { return runMode(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
