// qel hexdump FILE: the library's hexadecimal dump of a stretch of a file, read in pieces with
// QelString::readFromFile; the offset column counts from the start of the file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include <qelutils/hexdump.h>
#include <qelutils/text.h>
#include <qelutils/win32.h>

#include "command.h"
#include "errors.h"
#include "input_file.h"
#include "output.h"

namespace qel::tool {
namespace {

struct HexdumpArgs {
  std::string file;
  std::uint32_t width = 16;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool json = false;
};

// About this many bytes are read and dumped at a time, so a large file is never held whole.
constexpr std::uint32_t kPiece = 64 * 1024;

int runHexdump(const HexdumpArgs& args, std::ostream& out) {
  requireRegularOrMissing(args.file);
  const std::uint32_t piece = kPiece / args.width * args.width;
  Json lines = Json::array();
  std::uint64_t done = 0;
  for (;;) {
    const std::uint64_t at = std::uint64_t{args.offset} + done;
    if (at > 0xFFFFFFFFu) break;  // the reader's offsets are 32 bits wide
    std::uint64_t want = piece;
    if (args.length != 0) want = std::min<std::uint64_t>(want, args.length - done);
    if (want == 0) break;
    QelString bytes;
    try {
      bytes.readFromFile(args.file.c_str(), static_cast<std::uint32_t>(at),
                         static_cast<std::uint32_t>(want),
                         win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE);
    } catch (const std::exception& e) {
      throw fileError(args.file, e);
    }
    if (bytes.empty()) break;
    std::string text;
    qelhexdump(text, bytes.data(), static_cast<std::uint32_t>(bytes.size()), args.width);
    // Each line's offset is its place in the piece; shift the whole column by the piece's start.
    std::size_t start = 0;
    std::uint64_t lineAt = at;
    std::string shifted;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      char column[24];
      std::snprintf(column, sizeof column, "%08llX", static_cast<unsigned long long>(lineAt));
      const std::string line = column + text.substr(start + 8, end - start - 8);
      if (args.json) {
        lines.push_back(line);
      } else {
        shifted += line;
        shifted += '\n';
      }
      lineAt += args.width;
      start = end + 1;
    }
    if (!args.json) out << shifted;
    done += bytes.size();
    if (bytes.size() < want) break;
  }
  if (args.json) {
    emit(out,
         Json{{"file", args.file},
              {"offset", args.offset},
              {"length", done},
              {"width", args.width},
              {"lines", lines}},
         true);
  }
  return 0;
}

const bool registered = registerCommand(
    {"hexdump", "Show bytes of a file in hexadecimal and as characters",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<HexdumpArgs>();
       app.add_option("FILE", args->file, "the file")->required();
       app.add_option("--width", args->width, "bytes per line (default 16)")
           ->check(CLI::Range(1u, 4096u));
       app.add_option("--offset", args->offset, "first byte to show (default 0)");
       app.add_option("--length", args->length, "bytes to show (default: to the end)");
       app.add_flag("--json", args->json, "JSON output: the lines as an array");
       return [args](std::ostream& out, std::ostream&) { return runHexdump(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
