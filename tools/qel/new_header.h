// What the commands that write a new header file share: their options, the file and the record.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

namespace qel::tool {

// The options of a "<format> new" command.
struct NewHeaderArgs {
  std::string mode;
  std::string output;
  bool tag = false;
  bool json = false;
};

// Registers a "<format> new" command with --mode, --tag, -o/--output and --json that runs `run`.
bool registerNewHeaderCommand(const std::string& path, const std::string& help,
                              std::function<int(const NewHeaderArgs&, std::ostream&)> run);

// Writes the empty tag (when asked) and then `header` over the output file, and prints the file,
// the mode `modeOf` reads back from the header, the tag size and the file size; output "-" writes
// the bytes alone to `out`. Returns 0.
// Throws as replaceFile, and as `modeOf` after the file is written.
int writeNewHeaderFile(const NewHeaderArgs& args, std::span<const std::uint8_t> header,
                       const std::function<std::int32_t()>& modeOf, std::ostream& out);

}  // namespace qel::tool
