// The shared data folder: made once with its access rule, never through a planted link.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Child;

// Runs the helper's "appdata" command in a child process, with the common folder pointed at a
// temporary place, and judges the single line it prints: the product folder followed by " same",
// or "null" when no folder is given. Each test first lays out folders or links, then calls
// folderFor, then looks at the disk for the mode, for anything made through a link, or for
// leftovers.
class AppdataTest : public qel::test::TempFolderTest {
 protected:
  // Runs "appdata" in a child whose common application-data folder is `base`.
  std::string folderFor(const fs::path& base) {
    const std::string saved = std::getenv("QEL_COMMON_APPDATA");
    // The variable is changed only while the child is created and is put back before the wait, so
    // later cases start from the old value.
    setenv("QEL_COMMON_APPDATA", base.c_str(), 1);
    Child child({"appdata"});
    setenv("QEL_COMMON_APPDATA", saved.c_str(), 1);
    child.waitReady();
    EXPECT_EQ(child.wait(), 0);
    return child.line();
  }
};

TEST_F(AppdataTest, MadeOnceWithEveryUserAllowed) {
  const fs::path base = path("common");
  fs::create_directories(base);
  const fs::path product = base / "Taloma Corporation" / "Quelba";
  EXPECT_EQ(folderFor(base), product.string() + " same");
  struct stat st {};
  ASSERT_EQ(stat(product.c_str(), &st), 0);
  // The mask also keeps the set-user, set-group and sticky bits, so this fails if one of them is
  // set or if a umask took a permission away.
  EXPECT_EQ(st.st_mode & 07777, 0777U);
  // Found again as it is.
  EXPECT_EQ(folderFor(base), product.string() + " same");

  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  // With a null buffer of size 0, getxattr gives the attribute's length; a folder without a
  // default ACL gives an error, which is negative, so acl is false.
  const bool acl = getxattr(product.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
  const fs::path file = product / "made-by-nobody.txt";
  ASSERT_EQ(qel::test::runChild({"as-uid", "65534", "create-with-umask", file.string()}), 0);
  EXPECT_EQ(qel::test::runChild({"as-uid", "0", "append-to", file.string()}), 0);
  if (!acl) GTEST_SKIP() << "this file system has no ACLs: only the folder's mode applies";
  EXPECT_EQ(qel::test::runChild({"as-uid", "65533", "append-to", file.string()}), 0);
}

TEST_F(AppdataTest, PlantedLinksAtAnyLevelAreRefused) {
  const fs::path elsewhere = path("elsewhere");
  fs::create_directories(elsewhere / "Quelba");
  struct Case {
    const char* name;
    fs::path base;
    fs::path link;
    fs::path target;
  };
  const Case cases[] = {
      {"base", path("b1/link"), path("b1/link"), elsewhere},
      {"vendor", path("b2"), path("b2/Taloma Corporation"), elsewhere},
      {"product", path("b3"), path("b3/Taloma Corporation/Quelba"), elsewhere / "Quelba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(c.target, c.link);
    EXPECT_EQ(folderFor(c.base), "null");
  }
  // Following the link in the "base" case would have made the vendor folder here.
  EXPECT_FALSE(fs::exists(elsewhere / "Taloma Corporation"));
}

TEST_F(AppdataTest, MissingBaseGivesNull) { EXPECT_EQ(folderFor(path("no/such")), "null"); }

// The folder's path must fit 260 units with its terminator; a longer one makes nothing.
TEST_F(AppdataTest, APathPast259UnitsGivesNullAndMakesNothing) {
  const std::string suffix = "/Taloma Corporation/Quelba";
  for (const std::size_t total : {259U, 260U}) {
    SCOPED_TRACE(total);
    const std::string prefix = (folder() / ("b" + std::to_string(total) + "-")).string();
    // Keeps the unsigned subtraction in the next statement from wrapping round.
    ASSERT_LT(prefix.size() + suffix.size(), total);
    // The suffix has 26 characters, so the base is padded to 233 for a total of 259 and to 234 for
    // 260.
    const fs::path base = prefix + std::string(total - suffix.size() - prefix.size(), 'x');
    fs::create_directories(base);
    const std::string shown = folderFor(base);
    if (total == 259) {
      EXPECT_EQ(shown, base.string() + suffix + " same");
    } else {
      EXPECT_EQ(shown, "null");
      // Not even the vendor folder, whose own path would still fit, may be left behind.
      EXPECT_TRUE(fs::is_empty(base));
    }
  }
}

}  // namespace
