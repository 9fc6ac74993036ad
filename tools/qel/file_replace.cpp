#include "file_replace.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include <qelutils/win32.h>

#include "errors.h"
#include "input_file.h"

namespace qel::tool {
namespace {

namespace fs = std::filesystem;

// The file a path finally names, through any chain of symbolic links (a dangling link names
// the file it would create).
fs::path finalTarget(const std::string& path) {
  fs::path target = path;
  // The limit ends a cycle of links, such as a to b and b to a.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error))) return target;
    const fs::path link = fs::read_symlink(target, error);
    if (error) throw fileError(path, error.message());
    // A relative link counts from its own folder: /a/l pointing to b/f gives /a/b/f.
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  throw fileError(path, "Too many levels of symbolic links");
}

// Writes `head` and then `tailSize` bytes of `tail` (when not INVALID_HANDLE_VALUE) to a new
// file with a fresh name beside `target`; returns that name.
std::string writeSibling(const fs::path& target, std::span<const std::uint8_t> head,
                         win32::HANDLE tail, std::uint64_t tailSize, const std::string& tailName,
                         const std::string& shown) {
  std::random_device random;
  std::string temporary;
  win32::HANDLE file = win32::INVALID_HANDLE_VALUE;
  // CREATE_NEW: nothing planted under the temporary's name is ever written through.
  for (int attempt = 0; attempt < 8 && file == win32::INVALID_HANDLE_VALUE; ++attempt) {
    temporary = target.string() + ".qel-tmp-" + std::to_string(random());
    file = win32::CreateFileA(temporary.c_str(), win32::GENERIC_WRITE, 0, nullptr,
                              win32::CREATE_NEW, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == win32::INVALID_HANDLE_VALUE && win32::GetLastError() != win32::ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (file == win32::INVALID_HANDLE_VALUE) {
    throw fileError(shown, "cannot create a file beside it: " + lastErrorText());
  }
  const auto put = [file](const void* data, std::size_t size) {
    win32::DWORD written = 0;
    return size <= 0xFFFFFFFFu &&
           win32::WriteFile(file, data, static_cast<win32::DWORD>(size), &written, nullptr) &&
           written == size;
  };
  std::string reason;
  bool ok = put(head.data(), head.size());
  if (ok && tail != win32::INVALID_HANDLE_VALUE) {
    std::vector<char> piece(std::size_t{1} << 20);
    for (std::uint64_t left = tailSize; ok && left > 0;) {
      const auto want = static_cast<win32::DWORD>(std::min<std::uint64_t>(left, piece.size()));
      win32::DWORD got = 0;
      if (!win32::ReadFile(tail, piece.data(), want, &got, nullptr)) {
        reason = tailName + ": " + lastErrorText();
        ok = false;
      } else if (got == 0) {
        reason = tailName + ": ended early";
        ok = false;
      } else {
        ok = put(piece.data(), got);
        left -= got;
      }
    }
  }
  ok = ok && win32::FlushFileBuffers(file);
  if (!ok && reason.empty()) reason = "cannot write: " + lastErrorText();
  win32::CloseHandle(file);
  if (!ok) {
    win32::DeleteFileA(temporary.c_str());
    throw fileError(shown, reason);
  }
  return temporary;
}

// Writes the sibling, then moves it over the target.
void replaceWith(const std::string& path, std::span<const std::uint8_t> head, win32::HANDLE tail,
                 std::uint64_t tailSize, const std::string& tailName) {
  const fs::path target = finalTarget(path);
  requireRegularOrMissing(target.string());
  std::error_code error;
  const bool existed = fs::exists(fs::symlink_status(target, error));
  const std::string temporary = writeSibling(target, head, tail, tailSize, tailName, path);
  const bool moved =
      existed ? win32::ReplaceFileA(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr)
              : win32::MoveFileExA(temporary.c_str(), target.c_str(), 0);
  if (!moved) {
    const std::string reason = lastErrorText();
    win32::DeleteFileA(temporary.c_str());
    throw fileError(path, "cannot replace: " + reason);
  }
}

}  // namespace

void replaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  replaceWith(path, bytes, win32::INVALID_HANDLE_VALUE, 0, std::string());
}

void replaceFile(const std::string& path, std::span<const std::uint8_t> head, win32::HANDLE tail,
                 std::uint64_t tailSize, const std::string& tailName) {
  replaceWith(path, head, tail, tailSize, tailName);
}

}  // namespace qel::tool
