#include "file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace qel::tool {
namespace {

std::runtime_error failure(const std::string& what, const std::string& path, int error) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void replaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::random_device random;
  std::string temporary;
  std::FILE* out = nullptr;
  // "x": the temporary must be new, so nothing planted under its name is written through.
  for (int attempt = 0; attempt < 8 && out == nullptr; ++attempt) {
    temporary = path + ".qel-tmp-" + std::to_string(random());
    out = std::fopen(temporary.c_str(), "wbx");
    if (out == nullptr && errno != EEXIST) break;
  }
  if (out == nullptr) throw failure("cannot create a temporary file beside", path, errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const int writeError = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    throw failure("cannot write", temporary, written ? errno : writeError);
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::remove(temporary.c_str());
    throw std::runtime_error("cannot replace " + path + ": " + error.message());
  }
}

}  // namespace qel::tool
