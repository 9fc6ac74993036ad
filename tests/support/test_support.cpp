/*
 * Gives tests private folders and a helper process they can drive. Start-up creates or adopts one
 * root folder and exports its paths through the environment, so helpers work in the same tree.
 * Each fixture run gets an emptied folder below that root. A Child talks over two pipes: waitReady
 * reads its output line by line, send writes lines to its input, and wait collects its exit
 * status, while the destructor kills and reaps a child not yet collected.
 */
#include "support/test_support.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// One private root per test process, made before any test runs, with every setting pointed
// inside it. Children inherit the environment, so they share the parent's folders.
struct ProcessRoot {
  fs::path root;
  bool owned = false;
  ProcessRoot() {
    // An adopted root is left unowned, so a helper that exits does not delete folders its parent
    // still uses.
    if (const char* existing = std::getenv("QEL_TEST_ROOT")) {
      root = existing;
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "qeltest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    owned = true;
    fs::permissions(root, fs::perms::all);  // an unprivileged child must reach its objects
    setenv("QEL_TEST_ROOT", root.c_str(), 1);
    const struct {
      const char* name;
      const char* sub;
    } settings[] = {{"QEL_OBJECT_DIR", "objects"},
                    {"QEL_REGISTRY_ROOT", "registry"},
                    {"QEL_COMMON_APPDATA", "appdata"}};
    for (const auto& s : settings) {
      fs::create_directories(root / s.sub);
      fs::permissions(root / s.sub, fs::perms::all | fs::perms::sticky_bit);
      // The final 0 keeps a value already present in the environment, so a single setting can be
      // pointed elsewhere beforehand.
      setenv(s.name, (root / s.sub).c_str(), 0);
    }
    // Made here, as the package makes it: a lock folder that another uid made first is refused.
    fs::create_directories(root / "objects" / "locks");
    fs::permissions(root / "objects" / "locks", fs::perms::all | fs::perms::sticky_bit);
  }
  ~ProcessRoot() {
    if (owned) {
      // The error_code overload keeps a failed removal from throwing out of a destructor.
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  }
};

ProcessRoot& processRoot() {
  static ProcessRoot instance;
  return instance;
}

// Made at start-up, before the library reads its settings.
const bool kRootReady = (processRoot(), true);

}  // namespace

SocketFolder::SocketFolder() {
  char pattern[] = "/tmp/qel-sock-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700; this lets other users enter it and list it.
  fs::permissions(path_, fs::perms(0755));
}

SocketFolder::~SocketFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TempFolderTest::SetUp() {
  (void)kRootReady;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have slashes in their names, which would create nested folders:
  // "Suite.Reads/0" becomes "Suite.Reads_0".
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  folder_ = processRoot().root / "tests" / name;
  fs::remove_all(folder_);
  fs::create_directories(folder_);
}

void TempFolderTest::TearDown() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Child::Child(const std::vector<std::string>& args) {
  (void)kRootReady;
  int in[2];
  int out[2];
  // Close-on-exec leaves the program only the copies dup2 puts on its standard streams. Otherwise
  // it would hold the write end of its own input and never see end of file there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    std::string program = QEL_TEST_CHILD;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Unlike exit, this skips static destructors, so the forked copy of ProcessRoot cannot delete
    // the parent's root.
    _exit(127);
  }
  close(in[0]);
  // With this end closed here, a child that dies early shows up as end of file in waitReady
  // instead of a full timeout.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
}

bool Child::waitReady(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string buffer;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
    const ssize_t n = read(fromChild_, &c, 1);
    if (n <= 0) return false;
    if (c != '\n') {
      buffer += c;
      continue;
    }
    if (buffer == "ready") return true;
    // Only the latest line before "ready" is kept: "a", "b", "ready" leaves "b".
    line_ = buffer;
    buffer.clear();
  }
}

void Child::send(const std::string& text) {
  const std::string line = text + "\n";
  if (write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "could not write to the child";
  }
}

int Child::wait(std::chrono::milliseconds limit) {
  // A process can be reaped only once, so later calls return the stored status.
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) break;
    // Checked after waitpid, so even a zero limit collects a child that has already ended. A
    // timeout yields -1.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      status_ = -1;
      return status_;
    }
    usleep(2000);
  }
  reaped_ = true;
  // An exit code of 3 stays 3, while death by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

// Only sends the signal; wait or the destructor must still reap the child.
void Child::kill(int signal) { ::kill(pid_, signal); }

int runChild(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  Child child(args);
  return child.wait(limit);
}

}  // namespace qel::test
