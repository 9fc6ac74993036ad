// qel sha1 FILE...: the SHA-1 of each file in the checksum tools' line format ("-": standard
// input), read in chunks from files, pipes and devices alike, so that the output can be checked
// with `sha1sum -c`.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <qelutils/digest.h>
#include <qelutils/stdiofile.h>

#include "command.h"
#include "errors.h"
#include "input_file.h"
#include "output.h"

namespace qel::tool {
namespace {

constexpr std::uint32_t kChunk = 1 << 16;

struct Sha1Args {
  std::vector<std::string> files;
  bool json = false;
};

std::string hexDigest(const unsigned char (&digest)[20]) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The SHA-1 of standard input or of a regular file, read a chunk at a time.
std::string digestOf(const std::string& file) {
  QelSha sha;
  std::vector<char> chunk(kChunk);
  if (file == "-") {
    while (std::cin.read(chunk.data(), kChunk) || std::cin.gcount() > 0) {
      sha.update(chunk.data(), static_cast<std::uint32_t>(std::cin.gcount()));
    }
    if (std::cin.bad()) throw fileError(file, "read error");
    std::cin.clear();
  } else {
    // Pipes, devices and process substitutions are read as sha1sum reads them; only a folder
    // has no bytes to digest.
    requireNotFolder(file);
    QelStdIo in(file.c_str(), "rb");
    while (const std::uint32_t n = in.read(chunk.data(), kChunk)) sha.update(chunk.data(), n);
  }
  unsigned char digest[20];
  sha.final(digest);
  return hexDigest(digest);
}

// The line for a file: a name holding a backslash or a line break is escaped and the line
// starts with a backslash, as the checksum tools write and read it.
std::string checksumLine(const std::string& digest, const std::string& file) {
  std::string name;
  bool escaped = false;
  for (const char c : file) {
    if (c == '\\') {
      name += "\\\\";
    } else if (c == '\n') {
      name += "\\n";
    } else if (c == '\r') {
      name += "\\r";
    } else {
      name += c;
      continue;
    }
    escaped = true;
  }
  return (escaped ? "\\" : "") + digest + "  " + name + "\n";
}

int runSha1(const Sha1Args& args, std::ostream& out, std::ostream& err) {
  int status = 0;
  Json records = Json::array();
  for (const std::string& file : args.files) {
    try {
      const std::string digest = digestOf(file);
      if (args.json) {
        records.push_back(Json{{"file", file}, {"sha1", digest}});
      } else {
        out << checksumLine(digest, file);
      }
    } catch (const std::exception& e) {
      const std::string reason = reasonOf(e, file);
      err << errorLine(file + ": " + reason);
      records.push_back(Json{{"file", file}, {"error", reason}});
      status = 1;
    }
  }
  if (args.json) emit(out, args.files.size() == 1 ? records.front() : records, true);
  return status;
}

const bool registered = registerCommand(
    {"sha1", "Print the SHA-1 of each file as sha1sum does ('-' or none: standard input)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<Sha1Args>();
       app.add_option("FILE", args->files, "files, or - for standard input")
           ->default_val(std::vector<std::string>{"-"});
       app.add_flag("--json", args->json,
                    "JSON output: {\"file\", \"sha1\"}, or an array for several files");
       return [args](std::ostream& out, std::ostream& err) { return runSha1(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
