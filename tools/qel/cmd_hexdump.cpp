// qel hexdump FILE: the library's hexadecimal dump (qelhexdump's line format) of a stretch of a
// file or of standard input, read a large piece at a time; the offset column counts from the
// start of the input, in 64 bits.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <qelutils/stdiofile.h>

#include "command.h"
#include "errors.h"
#include "hexdump_lines.h"
#include "input_file.h"
#include "output.h"

namespace qel::tool {
namespace {

struct HexdumpArgs {
  std::string file;
  std::uint32_t width = 16;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool lengthGiven = false;
  bool json = false;
};

// About this many bytes are read and dumped at a time, so a large input is never held whole.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Where the bytes come from: a regular file read through the library's stdio wrapper from the
// offset on, or standard input with the bytes before the offset read and dropped.
class Source {
 public:
  Source(const std::string& path, std::uint64_t offset) : path_(path) {
    if (path == "-") {
      std::vector<char> skip(kPiece);
      for (std::uint64_t left = offset; left > 0;) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kPiece));
        std::cin.read(skip.data(), want);
        if (std::cin.gcount() <= 0) break;
        left -= static_cast<std::uint64_t>(std::cin.gcount());
      }
      return;
    }
    requireRegularOrMissing(path);
    try {
      file_ = std::make_unique<QelStdIo>(path.c_str(), "rb");
      file_->seek(static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX)), SEEK_SET);
    } catch (const std::exception& e) {
      throw fileError(path, e);
    }
  }

  // Fills `into` with up to `size` bytes; fewer only at the end of the input.
  std::size_t read(char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      std::size_t got = 0;
      if (file_ == nullptr) {
        std::cin.read(into + done, static_cast<std::streamsize>(size - done));
        if (std::cin.bad()) throw fileError("standard input", "read error");
        got = static_cast<std::size_t>(std::max<std::streamsize>(std::cin.gcount(), 0));
      } else {
        try {
          got = file_->read(into + done, static_cast<std::uint32_t>(size - done));
        } catch (const std::exception& e) {
          throw fileError(path_, e);
        }
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  std::string path_;
  std::unique_ptr<QelStdIo> file_;
};

int runHexdump(const HexdumpArgs& args, std::ostream& out) {
  if (args.lengthGiven && args.length == 0) return 0;
  Source source(args.file, args.offset);
  const std::size_t piece = std::max<std::size_t>(kPiece / args.width, 1) * args.width;
  std::vector<char> bytes(piece);
  std::string text;
  Json lines = Json::array();
  std::uint64_t done = 0;
  for (;;) {
    std::uint64_t want = piece;
    if (args.lengthGiven) want = std::min<std::uint64_t>(want, args.length - done);
    if (want == 0) break;
    const std::size_t got = source.read(bytes.data(), static_cast<std::size_t>(want));
    if (got == 0) break;
    text.clear();
    appendHexdumpLines(text, reinterpret_cast<const unsigned char*>(bytes.data()), got, args.width,
                       args.offset + done);
    if (args.json) {
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
      }
    } else {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    done += got;
    if (got < want) break;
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
    {"hexdump", "Show bytes of a file in hexadecimal and as characters ('-': standard input)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<HexdumpArgs>();
       app.add_option("FILE", args->file, "the file, or - for standard input")->required();
       app.add_option("--width", args->width, "bytes per line (default 16)")
           ->check(CLI::Range(1u, 4096u));
       app.add_option("--offset", args->offset, "first byte to show (default 0)");
       auto* length = app.add_option("--length", args->length,
                                     "bytes to show (default: to the end; 0: nothing)");
       app.add_flag("--json", args->json, "JSON output: the lines as an array");
       return [args, length](std::ostream& out, std::ostream&) {
         args->lengthGiven = length->count() > 0;
         return runHexdump(*args, out);
       };
     }});

}  // namespace
}  // namespace qel::tool
