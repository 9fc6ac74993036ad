// The repository list, file resolution in it, and folder hierarchies.
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Checks the repository list, the lookup of files in it, the making of folder hierarchies and the
// COM allocator. The expected paths for the executable come from exeFolder and exeName, which ask
// for the running program's own path. The default repository is state of the whole process, so the
// fixture clears it after each test. Inside the list test the order matters: every write of the
// setting is followed by a call of qelSetRepositoryDefault before the list is read again.
std::string exeFolder() {
  char path[4096] = {};
  const auto n = win32::GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(std::string(path, n)).parent_path().string();
}

std::string exeName() {
  char path[4096] = {};
  const auto n = win32::GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(std::string(path, n)).filename().string();
}

class RepositoryTest : public qel::test::TempFolderTest {
 protected:
  void TearDown() override {
    qelSetRepositoryDefault(nullptr);
    TempFolderTest::TearDown();
  }
};

// One sequence, since the "Repository" setting is cached for the process once read.
TEST_F(RepositoryTest, ListOrderFromDefaultSettingAndExecutable) {
  qelSetRepositoryDefault(nullptr);
  std::string value;
  // The store may already hold a setting, and then the executable's folder need not come first, so
  // that check is made only when the value is missing.
  if (!qelRegQueryValue("Repository", value, true)) {
    EXPECT_EQ(qelGetRepository(), exeFolder());  // no default, no setting
  }
  std::string found;
  EXPECT_TRUE(qelResolveRepositoryFile(exeName().c_str(), found));
  EXPECT_EQ(found, exeFolder() + "/" + exeName());

  const fs::path a = path("a");
  const fs::path b = path("b");
  fs::create_directories(a);
  fs::create_directories(b);
  std::ofstream(b / "only-in-b.txt") << "b\n";
  ASSERT_TRUE(qelRegSetValue("Repository", (a.string() + ";" + b.string()).c_str()));
  qelSetRepositoryDefault(nullptr);
  EXPECT_EQ(qelGetRepository(), a.string());
  EXPECT_TRUE(qelResolveRepositoryFile("only-in-b.txt", found));
  EXPECT_EQ(found, (b / "only-in-b.txt").string());
  EXPECT_FALSE(qelResolveRepositoryFile("nowhere.txt", found));
  // A miss still fills in the result, with the path the file would have in the first folder of the
  // list.
  EXPECT_EQ(found, (a / "nowhere.txt").string());
  EXPECT_TRUE(qelResolveRepositoryFile(exeName().c_str(), found));  // the executable's folder last
  EXPECT_EQ(found, exeFolder() + "/" + exeName());

  ASSERT_TRUE(qelRegSetValue("Repository", ""));
  qelSetRepositoryDefault(nullptr);
  // An empty setting differs from a missing one: the first entry is then empty, not the
  // executable's folder.
  EXPECT_EQ(qelGetRepository(), "");

  qelSetRepositoryDefault("/e/repo");
  EXPECT_EQ(qelGetRepository(), "/e/repo");
  qelSetRepositoryDefault(nullptr);
  // The default hid the setting without replacing it, so the empty setting shows again once the
  // default is cleared.
  EXPECT_EQ(qelGetRepository(), "");
}

TEST_F(RepositoryTest, MkdirHierMakesOnlyTheFolderPart) {
  const fs::path root = path("tree");
  fs::create_directories(root);
  std::ofstream(root / "plain-file") << "x";
  struct Case {
    std::string path;
    bool result;
    std::vector<std::string> made;    // folders that must exist afterwards
    std::vector<std::string> absent;  // names that must not exist
  };
  // What follows the last slash is taken as a file name and not made, so "/t/u/" makes both
  // folders while "c.txt" and "/x" have nothing to make and still succeed.
  const std::string r = root.string();
  const Case cases[] = {
      {r + "/a/b/c.txt", true, {r + "/a", r + "/a/b"}, {r + "/a/b/c.txt"}},
      {r + "/t/u/", true, {r + "/t/u"}, {}},
      {r + "/plain-file/x.txt", true, {}, {r + "/plain-file/x.txt"}},
      {"c.txt", true, {}, {"c.txt"}},
      {"/x", true, {}, {"/x"}},
      {"tree-relative/d/e.txt", true, {"tree-relative/d"}, {"tree-relative/d/e.txt"}},
  };
  const fs::path saved = fs::current_path();
  // The relative cases, and the checks on them, are resolved against the current folder, which is
  // moved into the temporary one until the loop ends.
  fs::current_path(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(qelMkdirHier(c.path), c.result);
    for (const std::string& made : c.made) EXPECT_TRUE(fs::is_directory(made)) << made;
    for (const std::string& absent : c.absent) EXPECT_FALSE(fs::exists(absent)) << absent;
  }
  fs::current_path(saved);
}

TEST_F(RepositoryTest, MkdirHierFailsWhereNothingCanBeMade) {
  // Not even root makes folders in /proc.
  EXPECT_FALSE(qelMkdirHier("/proc/none/such/file"));
}

// The "Repository" setting may name a link to the real folder that nobody but root and the
// caller controls: the trace file goes there. A link in a folder that others may write is
// refused, and no trace file is written through it.
TEST_F(RepositoryTest, ATraceFollowsARepositoryLinkOnlyWhenNobodyElseControlsIt) {
  qelRegSetValue("DisableTracing", 0U);
  qelRegSetValue("TraceLevel", 1U);
  qelRegSetValue("TraceModule", "");
  qelRegSetValue("MaxTraceFileSize", 1U << 20);
  for (const bool othersMayWrite : {false, true}) {
    SCOPED_TRACE(othersMayWrite);
    const fs::path holder = path(othersMayWrite ? "open" : "closed");
    const fs::path real = path(othersMayWrite ? "open-real" : "closed-real");
    fs::create_directories(holder);
    fs::create_directories(real);
    fs::permissions(holder, fs::perms(othersMayWrite ? 0777 : 0755));
    fs::create_directory_symlink(real, holder / "repo");
    ASSERT_TRUE(qelRegSetValue("Repository", (holder / "repo").c_str()));
    // An empty default: the child takes the setting.
    ASSERT_EQ(qel::test::runChild({"trace", "", "1", "mod"}), 0);
    EXPECT_EQ(fs::exists(real / "qeltrace2.txt"), !othersMayWrite);
  }
  qelRegSetValue("DisableTracing", 1U);
}

TEST(ComAllocatorTest, AllocatesEvenZeroBytes) {
  void* block = QelComUtil::ComAllocator::allocate(0);
  EXPECT_NE(block, nullptr);
  QelComUtil::ComAllocator::free(block);
  QelComUtil::ComAllocator::free(nullptr);
  void* big = QelComUtil::ComAllocator::allocate(1 << 20);
  ASSERT_NE(big, nullptr);
  // Touching the last byte of the 1 MiB block shows that its whole length can be written.
  static_cast<char*>(big)[(1 << 20) - 1] = 1;
  QelComUtil::ComAllocator::free(big);
}

}  // namespace
