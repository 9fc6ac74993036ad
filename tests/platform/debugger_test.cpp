#include <gtest/gtest.h>

#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

TEST(DebuggerTest, OutputReachesStderrOnlyWhileTraced) {
  // Under ctest nothing traces us; running under a debugger would change the answer.
  if (win32::IsDebuggerPresent()) GTEST_SKIP() << "a debugger is attached";
  // The child writes what it saw, and its debugger output (stderr joined to stdout), on one line.
  qel::test::Child child({"debugger-output"});
  ASSERT_TRUE(child.waitReady());
  if (child.line().find("no-ptrace") != std::string::npos)
    GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(child.line(), "present=0;present=1;shown narrow;shown wide;");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
