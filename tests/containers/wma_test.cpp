/*
 * Checks how parseWmaFile finds the data object behind the first object and when it refuses a
 * block. wmaBlock writes the two sizes into a zeroed block, and the tests compare the result, the
 * payload pointer and the payload size, which may be set even on a refusal.
 */
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include <qelutils/wma.h>

#include "src/base/endian.h"

namespace {

using qel::detail::le::store32;

// A WMA-shaped block: a first object of `headerSize` bytes, then a data object stating `dataSize`
// bytes, the whole block `total` bytes long.
std::vector<std::uint8_t> wmaBlock(std::uint32_t headerSize, std::uint32_t dataSize,
                                   std::size_t total) {
  std::vector<std::uint8_t> b(total, 0);
  if (total >= 20) store32(b.data() + 16, headerSize);
  // The sum is taken in 64 bits: with a header size of 0xFFFFFFF0, a 32-bit sum would wrap to 4,
  // pass the test and store far outside the block.
  if (std::uint64_t{headerSize} + 20 <= total) store32(b.data() + headerSize + 16, dataSize);
  return b;
}

TEST(WmaTest, DataObjectSizesAgainstTheBlock) {
  struct Case {
    const char* name;
    std::uint32_t headerSize;
    std::uint32_t dataSize;
    std::size_t total;
    bool ok;
    // Wider than the size it is compared with, so that an expected 0xFFFFFFFF stays distinct from
    // -1.
    std::int64_t payloadSize;  // -1: left untouched
  };
  // The data object's head takes 24 bytes: in a 1033-byte block, offset 1009 just fits and its
  // size 0 is read, while 1010 does not and leaves the size untouched. A 1023-byte object is
  // refused although it fits, as the smallest one taken here has 1024.
  const Case cases[] = {
      {"23-byte block", 30, 0, 23, false, -1},
      {"1024-byte data object fits", 30, 1024, 30 + 1024, true, 1024},
      {"1023-byte data object refused", 30, 1023, 30 + 1023, false, 1023},
      {"data object past the block", 30, 2000, 30 + 1999, false, 2000},
      {"data object exactly to the end", 30, 1999, 30 + 1999, true, 1999},
      {"offset leaves no room for the data object's head", 1010, 0, 1033, false, -1},
      {"offset at the last head position", 1009, 0, 1033, false, 0},
      {"offset near 4 GiB", 0xFFFFFFF0u, 0, 2048, false, -1},
      {"data size near 4 GiB", 30, 0xFFFFFFFFu, 2048, false, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = wmaBlock(c.headerSize, c.dataSize, c.total);
    const void* payload = nullptr;
    // A start value that no case expects as a size, so an untouched result differs from a stored
    // 0.
    std::uint32_t payloadSize = 0xDEADBEEF;
    EXPECT_EQ(
        parseWmaFile(block.data(), static_cast<std::uint32_t>(block.size()), payload, payloadSize),
        c.ok);
    EXPECT_EQ(payloadSize, c.payloadSize < 0 ? 0xDEADBEEF : std::uint32_t(c.payloadSize));
    if (c.ok) {
      EXPECT_EQ(payload, block.data() + c.headerSize);
    } else {
      EXPECT_EQ(payload, nullptr);
    }
  }
}

TEST(WmaTest, RiffFilesAndNullAreRefused) {
  // The same block is accepted in the test above, so the RIFF id alone makes the difference.
  auto block = wmaBlock(30, 1024, 30 + 1024);
  std::memcpy(block.data(), "RIFF", 4);
  const void* payload = nullptr;
  std::uint32_t payloadSize = 0;
  EXPECT_FALSE(
      parseWmaFile(block.data(), static_cast<std::uint32_t>(block.size()), payload, payloadSize));
  EXPECT_FALSE(parseWmaFile(nullptr, 4096, payload, payloadSize));
  EXPECT_EQ(payload, nullptr);
}

}  // namespace
