/*
 * Has a child process load the built shared library, then checks the report line it prints and its
 * exit status.
 */
#include <gtest/gtest.h>
#include <string>

#include "support/test_support.h"

namespace {

TEST(LibraryLoadTest, SharedLibraryRunsItsHooksAndUnloadsCleanly) {
  qel::test::Child child({"load-library", QEL_BINARY_DIR "/src/libqelutils.so"});
  ASSERT_TRUE(child.waitReady());
  EXPECT_EQ(child.line(), "unloaded;installed;unloaded;handlers-restored");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
