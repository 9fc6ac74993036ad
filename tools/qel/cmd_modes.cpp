// qel modes: the whole mode table, one row a mode.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>

#include <qelutils/codec.h>

#include "codec_output.h"
#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

// Prints the parameter record of each mode from 0 to kTableModes - 1, as a fixed-width text table
// or as one JSON array. Both forms loop over the same bound and fetch each record through
// Ov3::getParam, so a change to the bound reaches both. The command registers itself during static
// initialisation; the action it returns picks the form later, from the parsed flag.
constexpr std::int32_t kTableModes = 35;

struct ModesArgs {
  bool json = false;
};

void printTable(std::ostream& out) {
  char line[200];
  // These column widths must match those of the row format below, or the headings drift off their
  // columns. At these widths a row takes 95 characters with its line end; a longer value widens
  // its row, and snprintf cuts the row at the size of the buffer.
  std::snprintf(line, sizeof line, "%4s %-12s %6s %7s %6s %3s %7s %6s %6s %7s %6s %3s %3s %5s\n",
                "mode", "type", "chMode", "bitRate", "suSize", "ch", "freq", "perBlk", "pcmSu",
                "exact", "ovx", "fam", "pcm", "align");
  out << line;
  for (std::int32_t mode = 0; mode < kTableModes; ++mode) {
    const Ov3::Param p = Ov3::getParam(mode);
    std::snprintf(line, sizeof line, "%4d %-12s %6u %7u %6u %3u %7u %6u %6u %7u %6s %3u %3d %5u\n",
                  p.mode, codecTypeName(p.codecType).c_str(), p.channelMode, p.bitRate, p.suSize,
                  p.channels, p.samplingFrequency, p.susPerBlock, p.pcmBytesPerSu, p.exactBitRate,
                  hex(p.ovxCodecInfo).c_str(), p.familyCode, p.isPcm ? 1 : 0, p.alignBytes);
    out << line;
  }
}

int runModes(const ModesArgs& args, std::ostream& out, std::ostream& /*err*/) {
  if (!args.json) {
    printTable(out);
    return 0;
  }
  Json rows = Json::array();
  for (std::int32_t mode = 0; mode < kTableModes; ++mode) {
    rows.push_back(paramJson(Ov3::getParam(mode)));
  }
  emit(out, rows, true);
  return 0;
}

const bool registered = registerCommand(
    {"modes", "Show the table of mode numbers", [](CLI::App& app) -> Action {
       auto args = std::make_shared<ModesArgs>();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream& err) { return runModes(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
