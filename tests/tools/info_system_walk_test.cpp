// The system's programs, libraries and data are tens of thousands of files of every kind: qel info
// calls none of them MPEG audio unless ffprobe also finds MPEG audio in it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>

#include <qelutils/exception.h>

#include "info_formats.h"
#include "tools/qel_binary.h"

namespace {

namespace fs = std::filesystem;
using qel::tool::Json;

bool installed(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Bounded so that it stays well under a minute on two cores, sanitizers included: each file is
// judged from its first 64 KiB (the frame search and the frame chain look at the start of a
// file; a candidate past that is not seen here), and the walk stops after 40 seconds, saying how
// many files it judged.
constexpr std::size_t kBytesPerFile = 64 * 1024;
constexpr auto kWalkTime = std::chrono::seconds(40);

TEST(InfoSystemWalkTest, NoSystemFileIsAudioUnlessFfprobeAgrees) {
  const auto deadline = std::chrono::steady_clock::now() + kWalkTime;
  std::vector<std::string> accepted;
  std::size_t judged = 0;
  std::vector<std::uint8_t> head(kBytesPerFile);
  bool stopped = false;
  for (const char* root : {"/usr/bin", "/usr/lib", "/usr/share"}) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
      std::cout << "[ SKIPPED  ] " << root << " is missing\n";
      continue;
    }
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (std::chrono::steady_clock::now() > deadline) {
        stopped = true;
        break;
      }
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) continue;
      ++judged;
      try {
        QELExceptionImpl::SilentMode quiet;
        const Json record =
            qel::tool::describeFile({it->path().string(), std::span(head.data(), got)});
        if (record["format"] == "MPEG audio") accepted.push_back(it->path().string());
      } catch (const std::exception&) {
        // Refused or broken: not audio, which is the point.
      }
    }
    if (stopped) break;
  }
  for (const std::string& file : accepted) std::cout << "taken: " << file << "\n";
  std::cout << "judged " << judged << " files" << (stopped ? " before the time bound" : "") << ", "
            << accepted.size() << " taken for MPEG audio\n";
  if (accepted.empty()) return;
  if (!installed("ffprobe")) GTEST_SKIP() << "ffprobe is not installed (make ci-deps)";
  const fs::path scratch = fs::temp_directory_path();
  for (const std::string& file : accepted) {
    const qel::test::BinaryRun probe = qel::test::runProgram(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file},
        scratch);
    const bool mpeg = probe.out.find("mp3") != std::string::npos ||
                      probe.out.find("mp2") != std::string::npos ||
                      probe.out.find("mp1") != std::string::npos;
    EXPECT_TRUE(mpeg) << file << " is MPEG audio to qel, not to ffprobe: " << probe.out;
  }
}

}  // namespace
