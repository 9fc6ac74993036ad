#include <gtest/gtest.h>

#include <qelutils/exception.h>

#include "src/foundation/throw.h"

namespace {

TEST(ExceptionTest, ThrowHelperPassesCodeAndText) {
  try {
    qel::detail::qelThrow(28, "wave-ov3: short data");
    FAIL() << "no throw";
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), 28);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("(0x1c)<", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("> - wave-ov3: short data")) << text;
  }
}

}  // namespace
