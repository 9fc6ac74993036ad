// qel reg get/set/delete/list on the private store of the test process.
#include <string>

#include "support/test_support.h"
#include "tool_runner.h"

namespace {

using qel::test::qel;
using qel::test::qelJson;

class RegCommandTest : public qel::test::TempFolderTest {
 protected:
  // A key of this test's own, written as a user would.
  std::string key(const std::string& below = "") const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("SOFTWARE\\QelCli\\") + info->name() + below;
  }
};

TEST_F(RegCommandTest, SetGetListDelete) {
  const std::string k = key("\\Product");
  ASSERT_EQ(qel({"reg", "set", k, "Repository", "/srv/repo"}).status, 0);
  ASSERT_EQ(qel({"reg", "set", k, "Level", "0x10", "--dword"}).status, 0);
  ASSERT_EQ(qel({"reg", "set", k, "Blob", "de ad 00", "--binary"}).status, 0);
  ASSERT_EQ(qel({"reg", "set", k, "", "default"}).status, 0);

  // Names in any case, the key with or without its root.
  EXPECT_EQ(qel({"reg", "get", "HKEY_LOCAL_MACHINE\\" + k, "REPOSITORY"}).out, "/srv/repo\n");
  EXPECT_EQ(qel({"reg", "get", k, "level"}).out, "16\n");
  EXPECT_EQ(qel({"reg", "get", k, "Blob"}).out, "dead00\n");
  EXPECT_EQ(qel({"reg", "get", k}).out, "default\n");

  const auto listed = qelJson({"reg", "list", k, "--json"});
  EXPECT_EQ(listed["key"], k);
  ASSERT_EQ(listed["values"].size(), 4u);
  EXPECT_EQ(listed["values"][0]["name"], "Repository");
  EXPECT_EQ(listed["values"][0]["type"], "REG_SZ");
  EXPECT_EQ(listed["values"][1]["data"], 16);
  EXPECT_EQ(listed["values"][2]["type"], "REG_BINARY");
  EXPECT_EQ(qelJson({"reg", "list", key(), "--json"})["subkeys"][0], "Product");

  // A key with sub-keys stays, and says why.
  const auto refused = qel({"reg", "delete", key()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("sub-keys"), std::string::npos) << refused.err;
  EXPECT_EQ(qel({"reg", "delete", k, "Level"}).status, 0);
  EXPECT_EQ(qel({"reg", "get", k, "Level"}).status, 1);
  EXPECT_EQ(qel({"reg", "delete", k}).status, 0);
  EXPECT_EQ(qel({"reg", "list", k}).status, 1);
}

TEST_F(RegCommandTest, FailuresAndUsageErrors) {
  EXPECT_EQ(qel({"reg", "get", key("\\Gone")}).err,
            "qel: " + key("\\Gone") + ": The file or object was not found\n");
  ASSERT_EQ(qel({"reg", "set", key(), "Other", "x"}).status, 0);
  const auto missing = qel({"reg", "get", key(), "Nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qel: " + key() + "\\Nope: The file or object was not found\n");
  // JSON stays JSON on failure.
  const auto listed = qel({"reg", "list", key("\\Gone"), "--json"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_TRUE(qel::tool::Json::parse(listed.out).contains("error"));

  EXPECT_EQ(qel({"reg", "set", key(), "N", "zz", "--binary"}).status, 2);
  EXPECT_EQ(qel({"reg", "set", key(), "N", "abc", "--dword"}).status, 2);
  EXPECT_EQ(qel({"reg", "set", key(), "N", "0x100000000", "--dword"}).status, 2);
  EXPECT_EQ(qel({"reg", "set", key(), "N", "1", "--dword", "--binary"}).status, 2);
  EXPECT_EQ(qel({"reg", "set", key(), "N"}).status, 2);
  EXPECT_EQ(qel({"reg", "get", key(), "N"}).status, 1);  // nothing was written
}

}  // namespace
