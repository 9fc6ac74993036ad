// The shared data folder: made once with its access rule, never through a planted link.
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A link at any level is followed when nobody but root and the caller controls it: it is
// theirs and so is its folder, which nobody else may write unless it is sticky; its target is
// walked by the same rule. Any other link is refused, and nothing is made through it.
TEST_F(AppdataTest, LinksAreFollowedOnlyWhenNobodyElseControlsThem) {
  const bool root = geteuid() == 0;
  constexpr unsigned kOther = 4242;
  struct Case {
    const char* name;
    fs::path base;    // the common application-data folder given
    fs::path link;    // the link made
    fs::path target;  // where it points (made as a folder unless it is a link too)
    unsigned owner;   // 0: the caller; else the uid that makes the link
    unsigned mode;    // the mode of the folder that holds the link
    bool followed;
  };
  const fs::path t = folder();
  const Case cases[] = {
      {"the caller's link as the base", t / "a/base", t / "a/base", t / "a-real", 0, 0755, true},
      {"a relative link as the vendor level", t / "b", t / "b/Taloma Corporation", "../b-real", 0,
       0755, true},
      {"a link in a folder others may write", t / "c/base", t / "c/base", t / "c-real", 0, 0777,
       false},
      {"another user's link in a sticky folder", t / "d/base", t / "d/base", t / "d-real", kOther,
       01777, false},
      {"another user's link as the product level", t / "e", t / "e/Taloma Corporation/Quelba",
       t / "e-real", kOther, 01777, false},
      // A trusted link whose target passes through a link in a folder that others may write.
      {"an untrusted link inside a trusted one's target", t / "f/base", t / "f/base",
       t / "f-open/inner", 0, 0755, false},
  };
  fs::create_directories(t / "f-open");
  fs::permissions(t / "f-open", fs::perms(0777));
  fs::create_directories(t / "f-inner-real");
  fs::create_directory_symlink(t / "f-inner-real", t / "f-open/inner");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && !root) continue;  // needs root to act as another user
    const fs::path holder = c.link.parent_path();
    fs::create_directories(holder);
    fs::permissions(holder, fs::perms(c.mode));
    const fs::path real = c.target.is_absolute() ? c.target : holder / c.target;
    if (!fs::is_symlink(real)) fs::create_directories(real);
    if (c.owner == 0) {
      fs::create_directory_symlink(c.target, c.link);
    } else {
      ASSERT_EQ(qel::test::runChild({"as-uid", std::to_string(c.owner), "make-link",
                                     c.target.string(), c.link.string()}),
                0);
    }
    const fs::path product = c.base / "Taloma Corporation" / "Quelba";
    EXPECT_EQ(folderFor(c.base), c.followed ? product.string() + " same" : "null");
    if (c.followed) {
      EXPECT_TRUE(fs::is_directory(product));
    } else {
      EXPECT_TRUE(fs::is_empty(real));  // nothing was made through the link
    }
  }
  if (!root) GTEST_SKIP() << "the links of other users need root to make";
}

// A level that another ordinary user owns could be emptied or swapped under every process that
// logs: it is refused, and so nothing is made inside it.
TEST_F(AppdataTest, ALevelOwnedByAnotherUserGivesNull) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make folders as another user";
  for (const char* level : {"vendor", "product"}) {
    SCOPED_TRACE(level);
    const fs::path base = path(std::string("owned-") + level);
    const fs::path vendor = base / "Taloma Corporation";
    fs::create_directories(base);
    if (std::string(level) == "product") fs::create_directories(vendor);
    const fs::path planted = std::string(level) == "vendor" ? vendor : vendor / "Quelba";
    fs::permissions(planted.parent_path(), fs::perms(01777));
    ASSERT_EQ(qel::test::runChild({"as-uid", "4242", "make-folder", planted.string(), "755"}), 0);
    EXPECT_EQ(folderFor(base), "null");
    EXPECT_TRUE(fs::is_empty(planted));
  }
}

// A missing common folder is made, with the folders above it (0755, whatever the umask), as
// the shell makes it; where it cannot be made the result is null and nothing is made.
TEST_F(AppdataTest, AMissingCommonFolderIsMade) {
  const fs::path base = path("no/such");
  const mode_t saved = umask(077);
  const std::string shown = folderFor(base);
  umask(saved);
  EXPECT_EQ(shown, (base / "Taloma Corporation" / "Quelba").string() + " same");
  for (const fs::path& made : {path("no"), base}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0755)) << made;
  }
  std::ofstream(path("plain")) << "x";
  EXPECT_EQ(folderFor(path("plain/common")), "null");
  EXPECT_TRUE(fs::is_regular_file(path("plain")));
}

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
