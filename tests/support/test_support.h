// Shared helpers of the test programs: a private folder, files, and child processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include <qelutils/exception.h>

namespace qel::test {

// The code and text of what `f` throws; code -1 when it throws nothing.
template <class F>
std::pair<std::int32_t, std::string> thrown(F f) {
  try {
    f();
  } catch (const QELExceptionImpl& e) {
    return {e.code(), e.what()};
  }
  return {-1, ""};
}

// True when `text` ends with `tail`.
inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A private temporary folder per test; every library setting points inside it.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A path inside the folder.
  std::filesystem::path path(const std::string& name) const { return folder_ / name; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// A folder for Unix sockets at a short path (/tmp/qel-sock-XXXXXX, mode 0755): a socket's name
// holds at most 107 bytes, which a folder under a long TMPDIR passes soon. Removed, with what
// it holds, on destruction.
class SocketFolder {
 public:
  SocketFolder();
  ~SocketFolder();
  SocketFolder(const SocketFolder&) = delete;
  SocketFolder& operator=(const SocketFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // A socket's path inside it.
  std::filesystem::path socket(const std::string& name = "broker.sock") const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// The whole content of a file.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
// Writes bytes to a file, replacing it.
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// A running qel_test_child; killed and reaped on destruction if still running.
class Child {
 public:
  // Starts the helper program with a subcommand and its arguments.
  explicit Child(const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until the child writes its "ready" line (or any line); false on time-out or exit.
  bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The line the child wrote before "ready", if any.
  const std::string& line() const { return line_; }
  // Writes one line to the child's standard input.
  void send(const std::string& text);
  // Waits for the exit status (-1 on time-out, after which the child is killed; 128+N for a
  // signal N).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends a signal.
  void kill(int signal);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string line_;
};

// Runs the helper program to its end; returns its exit status (-1 on time-out).
int runChild(const std::vector<std::string>& args,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace qel::test
