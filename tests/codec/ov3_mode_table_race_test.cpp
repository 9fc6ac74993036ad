// First use of the mode table from several threads at once, each time in a fresh process.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(Ov3ModeTableRace, ConcurrentFirstUseGivesTheSameTable) {
  for (int run = 0; run < 5; ++run) {
    EXPECT_EQ(qel::test::runChild({"codec-mode-table-race"}), 0) << "run " << run;
  }
}

}  // namespace
