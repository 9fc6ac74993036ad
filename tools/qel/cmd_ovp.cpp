// qel ovp new: write an OVP header for a mode.
#include <cstdint>
#include <ostream>

#include <qelutils/ovp.h>

#include "codec_output.h"
#include "command.h"
#include "new_header.h"

namespace qel::tool {
namespace {

// Builds an OVP header in memory for the chosen mode and passes its raw bytes to
// writeNewHeaderFile, with a callback that reads the mode number back out of the same header. Both
// refer to the local h, so neither may be kept after runNew returns.
int runNew(const NewHeaderArgs& args, std::ostream& out) {
  Ovp::Header h;
  h.setOv3Param(Ov3::getParam(parseMode(args.mode)));
  const auto* header = reinterpret_cast<const std::uint8_t*>(&h);
  return writeNewHeaderFile(
      args, {header, sizeof h}, [&h] { return h.getOv3Param().mode; }, out);
}

const bool registeredGroup = registerGroup("ovp", "Write OVP headers for a mode");

const bool registered = registerNewHeaderCommand(
    "ovp new", "Write a new file holding an OVP header for a mode", runNew);

}  // namespace
}  // namespace qel::tool
