// qel info on MP4 files: the content identifier and where it came from.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/tool_runner.h"

namespace {

using qel::test::qel;
using qel::test::qelJson;
using qel::test::sample;

TEST(InfoMp4Test, StoredAndComputedIdentifiers) {
  const auto stored = qelJson({"info", "--json", sample("mp4_stored_id.m4a")});
  EXPECT_EQ(stored["format"], "mp4");
  EXPECT_EQ(stored["contentIdSource"], "stored");
  EXPECT_EQ(stored["contentId"].get<std::string>().size(), 40u + 19u);  // "xx " per byte
  EXPECT_EQ(stored["boxes"][0], "uuid/uuid");

  const auto computed = qelJson({"info", "--json", sample("mp4_computed_id.m4a")});
  EXPECT_EQ(computed["contentIdSource"], "computed");
  EXPECT_EQ(computed["contentId"].get<std::string>().substr(0, 11), "01 0f 50 01");
  EXPECT_EQ(computed["mdatSize"], 20000);
  EXPECT_EQ(computed["mdatHashed"]["offset"], 1808);
  EXPECT_EQ(computed["mdatHashed"]["bytes"], 16384);

  const auto text = qel({"info", sample("mp4_computed_id.m4a")});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("computed"), std::string::npos) << text.out;
}

class InfoMp4BoxesTest : public qel::test::TempFolderTest {};

// 64-bit and to-the-end box sizes, where the library's walk stops, give the identifier of the
// same file with 32-bit sizes; a QuickTime file may open with a "wide" box.
TEST_F(InfoMp4BoxesTest, WideSizesKeepTheIdentifier) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes original = qel::test::readBytes(sample("mp4_computed_id.m4a"));
  std::size_t mdat = 0;
  for (std::size_t pos = 0; pos + 8 <= original.size();) {
    const std::uint32_t size = (std::uint32_t{original[pos]} << 24) | (original[pos + 1] << 16) |
                               (original[pos + 2] << 8) | original[pos + 3];
    if (std::string(original.begin() + pos + 4, original.begin() + pos + 8) == "mdat") {
      mdat = pos;
      break;
    }
    ASSERT_GE(size, 8u);
    pos += size;
  }
  ASSERT_NE(mdat, 0u);
  const std::uint32_t mdatSize = (std::uint32_t{original[mdat]} << 24) |
                                 (original[mdat + 1] << 16) | (original[mdat + 2] << 8) |
                                 original[mdat + 3];
  ASSERT_EQ(mdat + mdatSize, original.size()) << "the sample's mdat is its last box";
  Bytes large(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(mdat));
  const std::uint64_t largeSize = mdatSize + 8;
  large.insert(large.end(), {0, 0, 0, 1, 'm', 'd', 'a', 't'});
  for (int shift = 56; shift >= 0; shift -= 8)
    large.push_back(static_cast<std::uint8_t>(largeSize >> shift));
  large.insert(large.end(), original.begin() + static_cast<std::ptrdiff_t>(mdat) + 8,
               original.end());
  Bytes toEnd = original;
  toEnd[mdat] = toEnd[mdat + 1] = toEnd[mdat + 2] = toEnd[mdat + 3] = 0;
  Bytes wide = {0, 0, 0, 8, 'w', 'i', 'd', 'e'};
  wide.insert(wide.end(), original.begin(), original.end());
  const Bytes cut(original.begin(), original.end() - 10000);

  const auto expected = qelJson({"info", "--json", sample("mp4_computed_id.m4a")});
  const struct {
    const char* name;
    const Bytes& bytes;
    std::uint64_t hashed;
  } cases[] = {{"large.m4a", large, 16384},
               {"to-end.m4a", toEnd, 16384},
               {"wide.mov", wide, 16384},
               {"cut.m4a", cut, 16384 - (10000 - 1808)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel::test::writeBytes(path(c.name), c.bytes);
    const auto record = qelJson({"info", "--json", path(c.name).string()});
    EXPECT_EQ(record["format"], "mp4");
    if (std::string(c.name) != "cut.m4a") {
      EXPECT_EQ(record["contentId"], expected["contentId"]);
      EXPECT_EQ(record["mdatSize"], 20000);
    }
    EXPECT_EQ(record["mdatHashed"]["bytes"], c.hashed);
  }
}

}  // namespace
