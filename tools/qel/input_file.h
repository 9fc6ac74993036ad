// The bytes of a file the tool inspects, read within bounds: a regular file is mapped read-only
// (only the pages a parser touches are read), "-" is standard input up to kStdinLimit bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include <qelutils/win32.h>

namespace qel::tool {

// The most standard input may hold for `qel info -`.
inline constexpr std::size_t kStdinLimit = std::size_t{64} << 20;

// One input, open for as long as the object lives. Every failure throws ToolError
// "NAME: reason": "not a regular file" (FIFO, device, socket), "Is a directory", "too large".
class InputFile {
 public:
  // Opens `path` ("-": reads `stdinStream` whole, bounded) and maps it.
  InputFile(const std::string& path, std::istream& stdinStream);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The name to show: the path, or "standard input".
  const std::string& name() const { return name_; }
  // All of the file's bytes (mapped pages or the bytes read from standard input).
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::string name_;
  std::vector<std::uint8_t> read_;
  win32::HANDLE file_ = win32::INVALID_HANDLE_VALUE;
  win32::HANDLE mapping_ = nullptr;
  const void* view_ = nullptr;
  std::span<const std::uint8_t> bytes_;
};

// Throws ToolError "path: not a regular file" / "path: Is a directory" unless `path` names a
// regular file or nothing at all; a symbolic link is judged by what it points to.
void requireRegularOrMissing(const std::string& path);

// Throws ToolError "path: Is a directory" when `path` names a folder (a link judged by what it
// points to); anything else, a FIFO or a device too, passes.
void requireNotFolder(const std::string& path);

// The text of the calling thread's last system error, without its CR LF.
std::string lastErrorText();

}  // namespace qel::tool
