// qel info FILE...: what each file's audio header says, through the recognisers of
// info_formats.h. Every file is tried (with -r, every file under the folders given); the exit
// status is 1 when any of them failed.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "command.h"
#include "errors.h"
#include "info_formats.h"
#include "input_file.h"
#include "output.h"

namespace qel::tool {
namespace {

struct InfoArgs {
  std::vector<std::string> files;
  bool json = false;
  bool brief = false;
  bool fast = false;
  bool recursive = false;
  bool followLinks = false;
  bool jsonLines = false;
};

// The fields a one-line summary shows when a record has them, in this order.
constexpr const char* kBriefKeys[] = {"container",         "mode",     "version",  "layer",
                                      "codecId",           "codec",    "profile",  "bitRate",
                                      "samplingFrequency", "channels", "duration", "contentType"};

// "FILE: FORMAT (key value, ...)" for one record.
std::string briefLine(const Json& record) {
  std::string line = record["file"].get<std::string>() + ": " + record["format"].get<std::string>();
  std::string fields;
  for (const char* key : kBriefKeys) {
    if (!record.contains(key) || record[key].is_null() || record[key].is_structured()) continue;
    // A variable stream is summed up by its average, as other tools do.
    const bool average = std::string_view(key) == "bitRate" && record.contains("averageBitRate") &&
                         record.value("bitRateMode", "") == "variable";
    const Json& value = average ? record["averageBitRate"] : record[key];
    fields += (fields.empty() ? "" : ", ") + std::string(key) + " " +
              (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return fields.empty() ? line : line + " (" + fields + ")";
}

namespace fs = std::filesystem;

// Every regular file under `folder`, names in byte order at each level, folders after the files
// beside them. Links are skipped unless followed; a followed link to a folder seen before (a
// loop) is not entered again. A folder that cannot be read is reported in `failed`.
void collect(const fs::path& folder, bool follow, std::set<fs::path>& entered,
             std::vector<std::string>& files,
             std::vector<std::pair<std::string, std::string>>& failed) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(folder, error);
  if (!entered.insert(error ? folder : real).second) return;
  // The entries' types come with the listing: a file costs no stat unless it is a link.
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
  if (error) {
    failed.emplace_back(folder.string(), error.message());
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path() < b.path();
            });
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : entries) {
    std::error_code e;
    if (entry.is_symlink(e) && !follow) continue;
    if (entry.is_directory(e)) {
      folders.push_back(entry.path());
    } else if (entry.is_regular_file(e)) {
      files.push_back(entry.path().string());
    }
  }
  for (const fs::path& sub : folders) collect(sub, follow, entered, files, failed);
}

// A progress line on standard error, once the work takes more than a second, redrawn at most
// four times a second; only where standard error is a terminal.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {
    // The delay can be shortened (tests watch the line on a pseudo-terminal without waiting).
    if (const char* delay = std::getenv("QEL_PROGRESS_DELAY_MS")) {
      delay_ = std::chrono::milliseconds(std::atoi(delay));
    }
  }
  ~Progress() {
    if (drawn_) err_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
  }
  void fileDone(std::uint64_t bytes) {
    ++files_;
    bytes_ += bytes;
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < delay_ || (drawn_ && now - last_ < std::chrono::milliseconds(250))) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char line[128];
    std::snprintf(line, sizeof line, "qel info: %llu files, %.1f MB, %.1f MB/s",
                  static_cast<unsigned long long>(files_), bytes_ / 1e6, bytes_ / 1e6 / seconds);
    const std::string text = line;
    err_ << "\r" << text << std::string(width_ > text.size() ? width_ - text.size() : 0, ' ')
         << std::flush;
    width_ = std::max(width_, text.size());
    drawn_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::milliseconds delay_{1000};
  std::size_t width_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};

// Whether the tool's standard error is a terminal (tests give the commands string streams).
bool errIsTerminal(const std::ostream& err) { return &err == &std::cerr && ::isatty(2) == 1; }

int runInfo(const InfoArgs& args, std::ostream& out, std::ostream& err) {
  // The files: the arguments, and with -r every file under the folders among them.
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> unreadable;
  if (args.recursive) {
    std::set<fs::path> entered;
    for (const std::string& file : args.files) {
      std::error_code error;
      if (file != "-" && fs::is_directory(file, error)) {
        collect(file, args.followLinks, entered, files, unreadable);
      } else {
        files.push_back(file);
      }
    }
  } else {
    files = args.files;
  }
  // JSON is written once all files are seen (one object, or one array); text, brief lines and
  // JSON lines go out as each file is done, errors on `err` in their place.
  Json records = Json::array();
  int status = 0;
  bool shown = false;
  std::map<std::string, std::uint64_t> formats;
  std::uint64_t refused = 0;
  for (const auto& [folder, reason] : unreadable) {
    err << "qel: " << folder << ": " << reason << "\n";
    ++refused;
    status = 1;
    if (args.json) records.push_back(Json{{"file", folder}, {"error", reason}});
  }
  Progress progress(err, args.recursive && errIsTerminal(err));
  for (const std::string& file : files) {
    Json record;
    std::uint64_t size = 0;
    try {
      const InputFile input(file, std::cin);
      size = input.bytes().size();
      record = describeFile({file, input.bytes(), args.fast});
      ++formats[record["format"].get<std::string>()];
    } catch (const std::exception& e) {
      const std::string name = file == "-" ? "standard input" : file;
      const std::string reason = reasonOf(e, name);
      err << errorLine(name + ": " + reason);
      record = Json{{"file", file}, {"error", reason}};
      ++refused;
      status = 1;
    }
    progress.fileDone(size);
    if (args.json) {
      records.push_back(std::move(record));
    } else if (args.jsonLines) {
      out << record.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    } else if (!record.contains("error")) {
      if (args.brief) {
        emit(out, Json(briefLine(record)), false);
        continue;
      }
      if (shown) out << "\n";
      emit(out, textRecord(record), false);
      shown = true;
    }
  }
  Json summary{{"files", files.size() + unreadable.size()},
               {"formats", Json::object()},
               {"refused", refused}};
  for (const auto& [name, count] : formats) summary["formats"][name] = count;
  if (args.recursive && args.json) {
    emit(out, Json{{"files", std::move(records)}, {"summary", std::move(summary)}}, true);
    return status;
  }
  // One file gives one object, its error object included, so the output is always JSON.
  if (args.json) emit(out, args.files.size() == 1 ? records.front() : records, true);
  if (args.recursive) {
    std::string line =
        "qel info: " + std::to_string(summary["files"].get<std::uint64_t>()) + " files";
    std::string kinds;
    for (const auto& [name, count] : formats) {
      kinds += (kinds.empty() ? "" : ", ") + name + " " + std::to_string(count);
    }
    if (!kinds.empty()) line += " (" + kinds + ")";
    line += ", " + std::to_string(refused) + " refused";
    emit(err, Json(line), false);
  }
  return status;
}

const bool registered = registerCommand(
    {"info", "Show what the audio header of each file says ('-': standard input)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<InfoArgs>();
       app.add_option("FILE", args->files,
                      "audio files (with -r also folders), or - for standard input (at most "
                      "64 MiB: more is refused once the 64 MiB are read)")
           ->required();
       app.add_flag("--json", args->json,
                    "JSON output: one object, or an array for several files; a file that fails "
                    "gives {\"file\", \"error\"}");
       app.add_flag("--brief", args->brief, "one line for each file: its format and main fields")
           ->excludes("--json");
       app.add_flag("-r,--recursive", args->recursive,
                    "walk the folders among FILE: every regular file under them, in name order, "
                    "one record each; a summary of formats and refused files ends it (on standard "
                    "error, or in the JSON as {\"files\", \"summary\"})");
       app.add_flag("--follow-links", args->followLinks,
                    "with -r, follow symbolic links (skipped otherwise)")
           ->needs("--recursive");
       app.add_flag("--json-lines", args->jsonLines, "one JSON object a line for each file")
           ->excludes("--json")
           ->excludes("--brief");
       app.add_flag("--fast", args->fast,
                    "estimate an MPEG stream's duration from its first frames and its size when "
                    "no Xing, Info or VBRI header states it (durationSource \"estimate\"), "
                    "instead of walking every frame");
       return [args](std::ostream& out, std::ostream& err) { return runInfo(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
