// qel log: the shared debug log (its path, its last lines, or following it like tail -F).
//
// Root runs this over a folder every user may write: the log is opened once without following
// a link and without waiting (a FIFO or a link is refused), checked to be a regular file, and
// read from that open file only; every line is escaped before it reaches the terminal.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include <qelutils/win32.h>

#include "src/platform/files/files.h"

#include "command.h"
#include "errors.h"
#include "input_file.h"
#include "output.h"
#include "shared_folder.h"

namespace qel::tool {
namespace {

namespace fs = std::filesystem;

struct LogArgs {
  bool path = false;
  long tail = -1;
  bool follow = false;
};

// Lines as they arrive in chunks, each escaped whole (a chunk may end inside a character).
class ShownLines {
 public:
  explicit ShownLines(std::ostream& out) : out_(out) {}
  void add(const char* data, std::size_t size) {
    pending_.append(data, size);
    const std::size_t end = pending_.rfind('\n');
    if (end != std::string::npos) {
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending_.find('\n', start)) <= end; start = nl + 1) {
        out_ << terminalText(pending_.substr(start, nl - start)) << '\n';
      }
      pending_.erase(0, end + 1);
    }
    // A writer may never end its line: show it in bounded pieces.
    if (pending_.size() > kLongest) flush();
  }
  // Shows what is left of an unfinished line.
  void flush() {
    if (!pending_.empty()) out_ << terminalText(pending_);
    pending_.clear();
    out_.flush();
  }

 private:
  static constexpr std::size_t kLongest = std::size_t{1} << 20;
  std::ostream& out_;
  std::string pending_;
};

// The log open for reading, or nothing.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` if it is a regular file (not through a link, not waiting for a FIFO's
  // writer); false, with the last error set, otherwise.
  bool open(const std::string& path) {
    close();
    handle_ = win32::CreateFileA(
        path.c_str(), win32::GENERIC_READ,
        win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr,
        win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL | win32::detail::kOpenRegularNoFollow,
        nullptr);
    return handle_ != win32::INVALID_HANDLE_VALUE;
  }
  void close() {
    if (handle_ != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(handle_);
    handle_ = win32::INVALID_HANDLE_VALUE;
  }
  void swap(LogFile& other) noexcept { std::swap(handle_, other.handle_); }
  bool isOpen() const { return handle_ != win32::INVALID_HANDLE_VALUE; }

  std::uint64_t size() const {
    win32::LARGE_INTEGER size{0};
    if (!isOpen() || !win32::GetFileSizeEx(handle_, &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // Up to `size` bytes at `offset`; the count read (0 at the end or on failure).
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
    win32::LARGE_INTEGER to{};
    to.QuadPart = static_cast<std::int64_t>(offset);
    win32::DWORD got = 0;
    if (!isOpen() || !win32::SetFilePointerEx(handle_, to, nullptr, win32::FILE_BEGIN) ||
        !win32::ReadFile(handle_, buffer, static_cast<win32::DWORD>(size), &got, nullptr)) {
      return 0;
    }
    return got;
  }

  // Shows the file from `offset` to its end; returns the offset reached.
  std::uint64_t showFrom(std::uint64_t offset, ShownLines& out) const {
    char buffer[65536];
    for (std::size_t n; (n = readAt(offset, buffer, sizeof buffer)) > 0; offset += n) {
      out.add(buffer, n);
    }
    return offset;
  }

  // The offset where the last `lines` lines of a file of `size` bytes begin.
  std::uint64_t lastLinesStart(std::uint64_t size, long lines) const {
    if (lines <= 0) return size;
    // A final line end does not start a line of its own.
    long wanted = lines + 1;
    char buffer[65536];
    for (std::uint64_t end = size; end > 0;) {
      const std::uint64_t start = end > sizeof buffer ? end - sizeof buffer : 0;
      const std::size_t n = readAt(start, buffer, static_cast<std::size_t>(end - start));
      if (n != end - start) return 0;
      for (std::size_t i = n; i-- > 0;) {
        if (buffer[i] != '\n' || start + i == size - 1) continue;
        if (--wanted == 1) return start + i + 1;
      }
      end = start;
    }
    return 0;
  }

  // The first bytes, which tell one log file from another (a time stamp and a writer).
  std::string head() const {
    char buffer[128];
    return std::string(buffer, readAt(0, buffer, sizeof buffer));
  }

 private:
  win32::HANDLE handle_ = win32::INVALID_HANDLE_VALUE;
};

// Why `path` was not opened, in words; empty when it is simply not there.
std::string refusal(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);  // never follows the link
  if (error || status.type() == fs::file_type::not_found) return "";
  if (status.type() == fs::file_type::symlink) return "a symbolic link, not followed";
  if (status.type() != fs::file_type::regular) return "not a regular file";
  return lastErrorText();
}

int runLog(const LogArgs& args, std::ostream& out) {
  const fs::path folder = sharedDataFolder();
  const std::string log = (folder / "qellog.txt").string();
  if (args.path) {
    out << terminalText(log) << "\n";
    return 0;
  }
  ShownLines shown(out);
  LogFile current;
  std::uint64_t offset = 0;
  if (current.open(log)) {
    const std::uint64_t size = current.size();
    offset = args.tail >= 0 ? current.lastLinesStart(size, args.tail) : 0;
    offset = current.showFrom(offset, shown);
  } else if (const std::string why = refusal(log); !why.empty() && !args.follow) {
    throw fileError(log, why);
  }
  if (!args.follow) {
    shown.flush();
    return 0;
  }
  out.flush();
  while (out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (current.isOpen()) {
      if (current.size() < offset) offset = 0;  // cut short: shown again from its start
      offset = current.showFrom(offset, shown);
      out.flush();
    }
    // A rotation leaves the open file as the backup and starts another under the name: the
    // rest of the old one is shown (above), then the new one, opened as safely as the first.
    LogFile named;
    if (!named.open(log)) continue;
    if (current.isOpen() && named.size() >= offset && named.head() == current.head()) continue;
    shown.flush();
    current.swap(named);
    offset = current.showFrom(0, shown);
    out.flush();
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
