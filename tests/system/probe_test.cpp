// The platform probe, each case in a fresh process (its findings are kept per process).
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include <qelutils/probe.h>

#include "support/test_support.h"

namespace {

using qel::test::runChild;

TEST(ProbeTest, SystemQueries) {
  EXPECT_EQ(qelutil(0), 1);
  EXPECT_EQ(qelutil(3), 1);
  EXPECT_EQ(qelutil(4), 1);
  EXPECT_EQ(qelutil(5), 0);
  EXPECT_EQ(qelutil(-1), 0);
  EXPECT_EQ(qelutil(2), 0);
}

// Runs the helper with QEL_GROUP_LEVEL set (or unset for null).
int withLevel(const char* level, const std::vector<std::string>& args) {
  const char* old = std::getenv("QEL_GROUP_LEVEL");
  const std::string saved = old != nullptr ? old : "";
  if (level != nullptr)
    setenv("QEL_GROUP_LEVEL", level, 1);
  else
    unsetenv("QEL_GROUP_LEVEL");
  const int status = runChild(args);
  if (old != nullptr)
    setenv("QEL_GROUP_LEVEL", saved.c_str(), 1);
  else
    unsetenv("QEL_GROUP_LEVEL");
  return status;
}

TEST(ProbeTest, GroupLevelOfTheEffectiveUser) {
  EXPECT_EQ(withLevel(nullptr, {"probe", "1"}), geteuid() == 0 ? 4 : 2);
  struct Case {
    const char* setting;
    int level;
  } const cases[] = {{"4", 4}, {"3", 3}, {"2", 2}, {"1", 1}, {"0", 0}, {"9", 0}, {"x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(withLevel(c.setting, {"probe", "1"}), c.level);
  }
}

TEST(ProbeTest, GroupLevelOfOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(runChild({"probe-as-uid", std::to_string(nobody->pw_uid)}), 2);
  uid_t unknown = 54321;
  while (getpwuid(unknown) != nullptr) ++unknown;
  EXPECT_EQ(runChild({"probe-as-uid", std::to_string(unknown)}), 1);
}

TEST(ProbeTest, GroupLevelIsKeptOnceKnownAndAskedAgainWhileZero) {
  // First answer in tens, second (after the setting changed) in units.
  EXPECT_EQ(withLevel("2", {"probe-twice", "1", "3"}), 22);
  EXPECT_EQ(withLevel("0", {"probe-twice", "1", "3"}), 3);
}

TEST(ProbeTest, DebuggerIsSeenThroughTheTracer) {
  const int status = runChild({"probe-traced"});
  if (status == 9) GTEST_SKIP() << "ptrace is not allowed here";
  EXPECT_EQ(status, 1);  // not traced at first, then traced
}

}  // namespace
