// qel info on MP4 files: the content identifier and where it came from.
#include <gtest/gtest.h>
#include <string>

#include "tools/tool_runner.h"

namespace {

using qel::test::qel;
using qel::test::qelJson;
using qel::test::sample;

TEST(InfoMp4Test, StoredAndComputedIdentifiers) {
  const auto stored = qelJson({"info", "--json", sample("mp4_stored_id.m4a")});
  EXPECT_EQ(stored["format"], "mp4");
  EXPECT_EQ(stored["contentIdSource"], "stored");
  // 20 bytes as two digits each, with 19 spaces between them: 59 characters.
  EXPECT_EQ(stored["contentId"].get<std::string>().size(), 40u + 19u);  // "xx " per byte
  EXPECT_EQ(stored["boxes"][0], "uuid/uuid");

  const auto computed = qelJson({"info", "--json", sample("mp4_computed_id.m4a")});
  EXPECT_EQ(computed["contentIdSource"], "computed");
  // Eleven characters are the first four bytes: eight digits and three spaces.
  EXPECT_EQ(computed["contentId"].get<std::string>().substr(0, 11), "01 0f 50 01");
  EXPECT_EQ(computed["mdatSize"], 20000);
  EXPECT_EQ(computed["mdatHashed"]["offset"], 1808);
  // The mdat content is 20000 bytes, but the hash takes 16384 of them, so the reported size and
  // the hashed length differ on purpose.
  EXPECT_EQ(computed["mdatHashed"]["bytes"], 16384);

  const auto text = qel({"info", sample("mp4_computed_id.m4a")});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("computed"), std::string::npos) << text.out;
}

}  // namespace
