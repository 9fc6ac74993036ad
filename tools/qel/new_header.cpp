/*
 * Sets up the options shared by commands that create a header file, then writes the bytes and
 * reports on them. Parsing fills one shared argument object, which the registered action hands to
 * the caller's `run` along with the output stream. The writer joins tag and header in memory
 * first, so a file and standard output get the same bytes.
 */
#include "new_header.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <vector>

#include <qelutils/ovp.h>

#include "codec_output.h"
#include "command.h"
#include "file_replace.h"
#include "output.h"

namespace qel::tool {

bool registerNewHeaderCommand(const std::string& path, const std::string& help,
                              std::function<int(const NewHeaderArgs&, std::ostream&)> run) {
  return registerCommand(
      {path, help, [run](CLI::App& app) -> Action {
         // CLI11 stores parsed values through references to these fields after this lambda has
         // returned, so the action shares ownership and keeps them alive until it runs.
         auto args = std::make_shared<NewHeaderArgs>();
         addModeOption(app, "--mode", args->mode, "mode number (decimal or 0x...)")->required();
         app.add_flag("--tag", args->tag, "put the empty tag in front of the header");
         app.add_option("-o,--output", args->output,
                        "file to write (replaced whole; a link is written through; - for "
                        "standard output)")
             ->required();
         app.add_flag("--json", args->json, "JSON output");
         return [args, run](std::ostream& out, std::ostream&) { return run(*args, out); };
       }});
}

int writeNewHeaderFile(const NewHeaderArgs& args, std::span<const std::uint8_t> header,
                       const std::function<std::int32_t()>& modeOf, std::ostream& out) {
  std::vector<std::uint8_t> bytes;
  if (args.tag) bytes.assign(Ovp::emptyId3Tag, Ovp::emptyId3Tag + Ovp::emptyId3TagSize);
  bytes.insert(bytes.end(), header.begin(), header.end());
  if (args.output == "-") {
    // Standard output carries the file itself, so no record is printed after it.
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return 0;
  }
  replaceFile(args.output, bytes);
  // `size` counts tag and header together, so the header alone is `size` minus `tagSize`.
  emit(out,
       Json{{"file", args.output},
            {"mode", modeOf()},
            {"tagSize", args.tag ? Ovp::emptyId3TagSize : 0u},
            {"size", bytes.size()}},
       args.json);
  return 0;
}

}  // namespace qel::tool
