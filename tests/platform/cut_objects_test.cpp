// Object files that another user cuts short while processes hold them: the holders' calls fail
// cleanly, views read zeros, and nobody dies of the fault.
#include <filesystem>
#include <string>

#include <signal.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/base/settings.h"
#include "src/platform/objects/named_object.h"

#include "support/test_support.h"

namespace {

using namespace win32;
using qel::test::Child;
using qel::test::runChild;
namespace fs = std::filesystem;

class CutObjectsTest : public qel::test::TempFolderTest {
 protected:
  // The test folder's name goes into the object's name, so tests that run in different folders do
  // not meet in the shared Global namespace.
  std::string name(const std::string& suffix) const {
    return "Global\\" + folder().filename().string() + "." + suffix;
  }
  // Uses the platform code's own helpers to find the file behind a named object, so the test cuts
  // the very file that the victim holds.
  static std::string objectFile(const std::string& name) {
    return (fs::path(detail::objectDir()) / detail::objectFileName(name)).string();
  }
};

// The order matters: the victim reports that it is ready, then the file is cut, and "go" lets the
// victim carry on with the damaged object. Cutting earlier would test opening instead of holding.
TEST_F(CutObjectsTest, CallsOnACutObjectFailAndItsHolderLives) {
  for (const char* kind : {"mutex", "event", "semaphore"}) {
    SCOPED_TRACE(kind);
    const std::string n = name(kind);
    Child victim({"cut-victim", kind, n});
    ASSERT_TRUE(victim.waitReady());
    ASSERT_EQ(runChild({"cut-file", objectFile(n), "0"}), 0);
    // Another process is refused the damaged object while it is held.
    EXPECT_EQ(runChild({"open-refused", kind, n}), 0);
    victim.send("go");
    // Exit code 0 is the victim's own report. Death by SIGBUS would show as 128 plus the signal
    // number.
    EXPECT_EQ(victim.wait(), 0) << "128 + " << SIGBUS << " is death by the fault";
  }
}

// With size 0 no page survives. With kDataOffset plus one page, the part before the data and the
// first data page survive, so the victim is told that one page keeps its contents.
TEST_F(CutObjectsTest, ViewsOfCutSharedMemoryReadZerosFromTheFirstLostPage) {
  const auto page = static_cast<long long>(sysconf(_SC_PAGESIZE));
  const struct {
    long long size;
    const char* keep;  // pages that still hold their data
  } cases[] = {
      {0, "0"},
      {static_cast<long long>(detail::kDataOffset) + page, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string n = name("memory-" + std::to_string(c.size));
    Child victim({"cut-view", n, c.keep});
    ASSERT_TRUE(victim.waitReady());
    ASSERT_EQ(runChild({"cut-file", objectFile(n), std::to_string(c.size)}), 0);
    victim.send("go");
    EXPECT_EQ(victim.wait(), 0);
  }
}

TEST_F(CutObjectsTest, AnOrdinaryFileCutUnderItsViewReadsZeros) {
  const fs::path file = path("plain.bin");
  // The file is filled with ones, so a zero read from the view can come from the cut alone.
  qel::test::writeBytes(file, std::vector<std::uint8_t>(8192, 1));
  Child victim({"plain-view", file.string(), name("armed")});
  ASSERT_TRUE(victim.waitReady());
  ASSERT_EQ(runChild({"cut-file", file.string(), "0"}), 0);
  victim.send("go");
  EXPECT_EQ(victim.wait(), 5);
}

}  // namespace
