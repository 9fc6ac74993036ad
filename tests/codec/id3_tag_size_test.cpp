/*
 * Checks the byte count of a tag at the start of a file: 0 without a known magic, otherwise 10 for
 * the header, the coded size, and 10 more if flag 0x10 announces a footer.
 */
#include "src/codec/id3_tag_size.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

TEST(Id3TagSizeTest, SizeOfTheLeadingTag) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 10> head;
    std::uint32_t size;
  };
  // Size bytes are joined in steps of 7 bits: 2, 1 is 2 * 128 + 1 = 257. An unmasked 0x80 counts
  // in full: 128 * 128 + 10 = 16394.
  const Case cases[] = {
      {"footer flag adds 10", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 2, 1}, 10 + 257 + 10},
      {"no footer", {'I', 'D', '3', 4, 0, 0x00, 0, 0, 2, 1}, 10 + 257},
      {"other flag bits ignored", {'I', 'D', '3', 4, 0, 0xEF, 0, 0, 0, 5}, 15},
      {"ea3 is a tag too", {'e', 'a', '3', 4, 0, 0x10, 0, 0, 2, 1}, 277},
      {"lower-case id3 is no tag", {'i', 'd', '3', 4, 0, 0x10, 0, 0, 2, 1}, 0},
      {"EA3 header is no tag", {'E', 'A', '3', 1, 0, 0x60, 0, 0, 2, 1}, 0},
      {"top bits are not masked", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, 16394},
      {"largest claim",
       {'I', 'D', '3', 4, 0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF},
       10 + ((0xFFu << 21) | (0xFFu << 14) | (0xFFu << 7) | 0xFFu) + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qel::detail::id3TagSize(c.head.data()), c.size);
  }
}

}  // namespace
