#include "input_file.h"

#include <algorithm>
#include <filesystem>
#include <istream>

#include <qelutils/exception.h>

#include "errors.h"

namespace qel::tool {

std::string lastErrorText() {
  const LastErrorString text;
  std::string reason = text.GetErrorMessage();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason;
}

void requireRegularOrMissing(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::directory) {
    throw fileError(path, "Is a directory");
  }
  // A missing path, or one whose status cannot be read, passes here, leaving the caller to report
  // its own reason.
  if (std::filesystem::exists(status) && status.type() != std::filesystem::file_type::regular) {
    throw fileError(path, "not a regular file");
  }
}

void requireNotFolder(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw fileError(path, "Is a directory");
}

InputFile::InputFile(const std::string& path, std::istream& stdinStream) : name_(path) {
  if (path == "-") {
    name_ = "standard input";
    // Read in chunks up to the limit, then one byte more, which tells "too large" from "fits"
    // without reading on.
    char chunk[1 << 16];
    while (read_.size() <= kStdinLimit) {
      const std::size_t room = kStdinLimit + 1 - read_.size();
      const auto want = static_cast<std::streamsize>(std::min(room, sizeof chunk));
      if (stdinStream.read(chunk, want).gcount() <= 0) break;
      read_.insert(read_.end(), chunk, chunk + stdinStream.gcount());
    }
    if (stdinStream.bad()) throw fileError(name_, "cannot be read");
    if (read_.size() > kStdinLimit) throw fileError(name_, "too large");
    read_.shrink_to_fit();
    bytes_ = read_;
    return;
  }
  // The open does not wait for a FIFO's writer; the open handle's kind is what counts.
  file_ = win32::CreateFileA(
      path.c_str(), win32::GENERIC_READ,
      win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr,
      win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == win32::INVALID_HANDLE_VALUE) {
    const std::string reason = lastErrorText();
    requireRegularOrMissing(path);  // a folder is "Is a directory", not "Access was denied"
    throw fileError(path, reason);
  }
  if (win32::GetFileType(file_) != win32::FILE_TYPE_DISK) {
    win32::CloseHandle(file_);
    throw fileError(path, "not a regular file");
  }
  win32::LARGE_INTEGER size{0};
  if (!win32::GetFileSizeEx(file_, &size)) {
    const std::string reason = lastErrorText();
    win32::CloseHandle(file_);
    throw fileError(path, reason);
  }
  if (size.QuadPart == 0) return;  // nothing to map: an empty file is an empty span
  mapping_ = win32::CreateFileMappingA(file_, nullptr, win32::PAGE_READONLY, 0, 0, nullptr);
  if (mapping_ != nullptr) view_ = win32::MapViewOfFile(mapping_, win32::FILE_MAP_READ, 0, 0, 0);
  if (view_ == nullptr) {
    const std::string reason = lastErrorText();
    if (mapping_ != nullptr) win32::CloseHandle(mapping_);
    win32::CloseHandle(file_);
    throw fileError(path, reason);
  }
  bytes_ = {static_cast<const std::uint8_t*>(view_), static_cast<std::size_t>(size.QuadPart)};
}

// Releases in reverse order of opening; for standard input the three members keep their initial
// values and nothing is released.
InputFile::~InputFile() {
  if (view_ != nullptr) win32::UnmapViewOfFile(view_);
  if (mapping_ != nullptr) win32::CloseHandle(mapping_);
  if (file_ != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(file_);
}

}  // namespace qel::tool
