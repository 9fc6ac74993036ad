// qel log: the shared debug log (its path, its last lines, or following it like tail -F).
#include <CLI/CLI.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "command.h"
#include "errors.h"
#include "shared_folder.h"

namespace qel::tool {
namespace {

namespace fs = std::filesystem;

struct LogArgs {
  bool path = false;
  long tail = -1;
  bool follow = false;
};

// Copies `file` from `offset` to its end, in chunks; returns the offset reached.
std::uintmax_t copyFrom(const fs::path& file, std::uintmax_t offset, std::ostream& out) {
  // Anyone may plant a link in the shared folder: only the log itself is shown.
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return offset;
  std::ifstream in(file, std::ios::binary);
  if (!in) return offset;
  in.seekg(static_cast<std::streamoff>(offset));
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.write(buffer, in.gcount());
    offset += static_cast<std::uintmax_t>(in.gcount());
  }
  out.flush();
  return offset;
}

// The offset where the last `lines` lines of `file` begin, read backwards in chunks.
std::uintmax_t lastLinesStart(const fs::path& file, std::uintmax_t size, long lines) {
  if (lines <= 0) return size;
  std::ifstream in(file, std::ios::binary);
  std::uintmax_t end = size;
  // A final line end does not start a line of its own.
  long wanted = lines + 1;
  char buffer[65536];
  bool first = true;
  while (end > 0) {
    const std::uintmax_t start = end > sizeof buffer ? end - sizeof buffer : 0;
    in.seekg(static_cast<std::streamoff>(start));
    in.read(buffer, static_cast<std::streamsize>(end - start));
    for (std::uintmax_t i = end - start; i-- > 0;) {
      if (buffer[i] != '\n') continue;
      if (first && start + i == size - 1) continue;
      if (--wanted == 1) return start + i + 1;
    }
    first = false;
    end = start;
  }
  return 0;
}

int runLog(const LogArgs& args, std::ostream& out) {
  const fs::path folder = sharedDataFolder();
  const fs::path log = folder / "qellog.txt";
  const fs::path backup = folder / "qellog.bak";
  if (args.path) {
    out << log.string() << "\n";
    return 0;
  }
  std::error_code error;
  std::uintmax_t size = fs::file_size(log, error);
  if (error) size = 0;
  std::uintmax_t offset = args.tail >= 0 ? lastLinesStart(log, size, args.tail) : 0;
  offset = copyFrom(log, offset, out);
  while (args.follow && out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size = fs::file_size(log, error);
    if (error) continue;
    if (size < offset) {
      // Rotated: the rest of the old file is now the backup, then the new file from its start.
      copyFrom(backup, offset, out);
      offset = 0;
    }
    offset = copyFrom(log, offset, out);
  }
  return 0;
}

const bool registered = registerCommand(
    {"log", "Show the shared debug log that every process appends to", [](CLI::App& app) -> Action {
       auto args = std::make_shared<LogArgs>();
       auto* path = app.add_flag("--path", args->path, "print only the log file's path");
       app.add_option("--tail", args->tail, "print only the last N lines (N: 0 or more)")
           ->check(CLI::Validator(
               [](std::string& value) -> std::string {
                 const bool digits = !value.empty() && value.size() <= 18 &&
                                     value.find_first_not_of("0123456789") == std::string::npos;
                 return digits ? "" : "the number of lines must be 0 or more, not " + value;
               },
               "N >= 0"))
           ->excludes(path);
       app.add_flag("-f,--follow", args->follow,
                    "keep printing lines as they are written, across a rotation (like tail -F)");
       return [args](std::ostream& out, std::ostream&) { return runLog(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
