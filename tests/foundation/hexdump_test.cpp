// The hexadecimal dump, byte for byte, in both forms.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <qelutils/hexdump.h>

namespace {

TEST(HexDumpTest, LinesAsLaidOut) {
  std::vector<unsigned char> bytes(20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0x3E + i);
  bytes[3] = 0x00;
  bytes[19] = 0x7F;
  std::string out = "old";
  qelhexdump(out, bytes.data(), 20, 16);
  EXPECT_EQ(out,
            "00000000| 3E 3F 40 00 42 43 44 45 46 47 48 49 4A 4B 4C 4D | >?@.BCDEFGHIJKLM\n"
            "00000010| 4E 4F 50 7F " +
                std::string(12 * 3, ' ') + "| NOP.\n");

  qelhexdump(out, "ab", 2, 1);
  EXPECT_EQ(out, "00000000| 61 | a\n00000001| 62 | b\n");
  qelhexdump(out, "abcd", 4, 4);
  EXPECT_EQ(out, "00000000| 61 62 63 64 | abcd\n");
  qelhexdump(out, "abc", 3, 0);
  EXPECT_EQ(out, "");
  qelhexdump(out, "abc", 0, 16);
  EXPECT_EQ(out, "");
  // A width far beyond the data pads the one short line, as wide as it says.
  qelhexdump(out, "a", 1, 100000);
  EXPECT_EQ(out, "00000000| 61 " + std::string(99999 * 3, ' ') + "| a\n");
}

TEST(HexDumpTest, SinkFormWritesTheSameLinesToStandardError) {
  testing::internal::CaptureStderr();
  qelhexdump("hello, world", 12, 8);
  const std::string err = testing::internal::GetCapturedStderr();
  std::string expected;
  qelhexdump(expected, "hello, world", 12, 8);
  EXPECT_EQ(err, expected);
}

}  // namespace
