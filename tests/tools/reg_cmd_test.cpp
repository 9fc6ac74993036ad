// qel reg get/set/delete/list on the private store of the test process.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qel_binary.h"
#include "support/test_support.h"
#include "tool_runner.h"

namespace {

using qel::test::qel;
using qel::test::qelJson;

class RegCommandTest : public qel::test::TempFolderTest {
 protected:
  // A key of this test's own, written as a user would.
  std::string key(const std::string& below = "") const {
    // The running test's name becomes part of the key, so tests do not see each other's values.
    // gtest has this information only while a test runs, so key() must not be called outside one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("SOFTWARE\\QelCli\\") + info->name() + below;
  }
};

TEST_F(RegCommandTest, SetGetListDelete) {
  const std::string k = key("\\Product");
  // The order of these four calls matters, because the listing below is checked by index:
  // Repository is 0, Level is 1 and Blob is 2.
  ASSERT_EQ(qel({"reg", "set", k, "Repository", "/srv/repo"}).status, 0);
  ASSERT_EQ(qel({"reg", "set", k, "Level", "0x10", "--dword"}).status, 0);
  ASSERT_EQ(qel({"reg", "set", k, "Blob", "de ad 00", "--binary"}).status, 0);
  // An empty name stands for the key's default value, which is what get reads when no name is
  // given.
  ASSERT_EQ(qel({"reg", "set", k, "", "default"}).status, 0);

  // Names in any case, the key with or without its root.
  EXPECT_EQ(qel({"reg", "get", "HKEY_LOCAL_MACHINE\\" + k, "REPOSITORY"}).out, "/srv/repo\n");
  EXPECT_EQ(qel({"reg", "get", k, "level"}).out, "16\n");
  EXPECT_EQ(qel({"reg", "get", k, "Blob"}).out, "dead00\n");
  EXPECT_EQ(qel({"reg", "get", k}).out, "default\n");

  const auto listed = qelJson({"reg", "list", k, "--json"});
  EXPECT_EQ(listed["key"], k);
  // The default value counts as one of the four.
  ASSERT_EQ(listed["values"].size(), 4u);
  EXPECT_EQ(listed["values"][0]["name"], "Repository");
  EXPECT_EQ(listed["values"][0]["type"], "REG_SZ");
  EXPECT_EQ(listed["values"][1]["data"], 16);
  EXPECT_EQ(listed["values"][2]["type"], "REG_BINARY");
  // Sub-keys are listed by their last part only, not by their full path.
  EXPECT_EQ(qelJson({"reg", "list", key(), "--json"})["subkeys"][0], "Product");

  // A key with sub-keys stays, and says why.
  const auto refused = qel({"reg", "delete", key()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("sub-keys"), std::string::npos) << refused.err;
  EXPECT_EQ(qel({"reg", "delete", k, "Level"}).status, 0);
  EXPECT_EQ(qel({"reg", "get", k, "Level"}).status, 1);
  // Values do not keep a key from being deleted, only sub-keys do: Repository, Blob and the
  // default value are still there at this point.
  EXPECT_EQ(qel({"reg", "delete", k}).status, 0);
  EXPECT_EQ(qel({"reg", "list", k}).status, 1);
}

TEST_F(RegCommandTest, FailuresAndUsageErrors) {
  EXPECT_EQ(qel({"reg", "get", key("\\Gone")}).err,
            "qel: " + key("\\Gone") + ": The file or object was not found\n");
  // The key has to exist first, so that the next failure is about the missing value and not about
  // a missing key.
  ASSERT_EQ(qel({"reg", "set", key(), "Other", "x"}).status, 0);
  const auto missing = qel({"reg", "get", key(), "Nope"});
  EXPECT_EQ(missing.status, 1);
  // For a missing value the message joins key and value name with a backslash; for a missing key
  // it gives the key alone.
  EXPECT_EQ(missing.err, "qel: " + key() + "\\Nope: The file or object was not found\n");
  // JSON stays JSON on failure.
  const auto listed = qel({"reg", "list", key("\\Gone"), "--json"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_TRUE(qel::tool::Json::parse(listed.out).contains("error"));

  EXPECT_EQ(qel({"reg", "set", key(), "N", "zz", "--binary"}).status, 2);
  EXPECT_EQ(qel({"reg", "set", key(), "N", "abc", "--dword"}).status, 2);
  // 2^32 is one more than a DWORD can hold.
  EXPECT_EQ(qel({"reg", "set", key(), "N", "0x100000000", "--dword"}).status, 2);
  EXPECT_EQ(qel({"reg", "set", key(), "N", "1", "--dword", "--binary"}).status, 2);
  EXPECT_EQ(qel({"reg", "set", key(), "N"}).status, 2);
  // The key exists by now, so status 1 means that value N is missing: none of the refused calls
  // created it.
  EXPECT_EQ(qel({"reg", "get", key(), "N"}).status, 1);  // nothing was written
}

// Without the package, the store's root folder (and the folders above it) is made by root's
// first write, 0755 whatever the umask; a read makes nothing, and where the store is missing the
// error says which folder.
TEST_F(RegCommandTest, AMissingStoreIsMadeByRootsFirstWriteAndNamedOtherwise) {
  namespace fs = std::filesystem;
  const fs::path store = folder() / "fresh" / "registry";
  const auto run = [&](const fs::path& root, const std::vector<std::string>& args) {
    std::string command =
        "umask 077; exec env QEL_REGISTRY_ROOT=" + qel::test::shellQuote(root.string()) + " " +
        qel::test::shellQuote(qel::test::qelBinary());
    for (const std::string& arg : args) command += " " + qel::test::shellQuote(arg);
    return qel::test::runProgram("sh", {"-c", command}, folder());
  };
  const auto read = run(store, {"reg", "get", "SOFTWARE\\Fresh", "Name"});
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.err, "qel: SOFTWARE\\Fresh: the registry store's folder " + store.string() +
                          " is missing (" + (folder() / "fresh").string() +
                          " does not exist); root makes it on its first write\n");
  EXPECT_FALSE(fs::exists(folder() / "fresh"));

  std::ofstream(folder() / "plain") << "x";
  const auto blocked =
      run(folder() / "plain" / "registry", {"reg", "set", "SOFTWARE\\F", "N", "v"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("(" + (folder() / "plain").string() + " is not a folder)"),
            std::string::npos)
      << blocked.err;

  if (geteuid() != 0) GTEST_SKIP() << "only root's first write makes the store";
  const auto written = run(store, {"reg", "set", "SOFTWARE\\Fresh", "Name", "made"});
  EXPECT_EQ(written.status, 0) << written.err;
  for (const fs::path& made : {folder() / "fresh", store}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0755)) << made;
  }
  EXPECT_EQ(run(store, {"reg", "get", "SOFTWARE\\Fresh", "Name"}).out, "made\n");
}

// An unprivileged user writes a key through a broker of the test's own: the facade gets the key
// from the broker, and the user's process writes the values through the received descriptors.
TEST_F(RegCommandTest, AnUnprivilegedUsersWritesGoThroughTheBroker) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the broker and become nobody";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv here";
  namespace fs = std::filesystem;
  // A socket's name is short (108 bytes): its folder is not under the test's folder.
  const qel::test::SocketFolder sockets;
  const std::string socket = sockets.socket().string();
  std::ofstream(folder() / "broker.conf")
      << "socket = " << socket << "\nroot = " << folder().string() << "\n";
  const std::string product = "SOFTWARE\\Taloma Corporation\\Quelba";
  ASSERT_EQ(qel({"reg", "set", product, "Seed", "1"}).status, 0);

  const pid_t broker = fork();
  ASSERT_GE(broker, 0);
  if (broker == 0) {
    const std::string program = std::string(QEL_BINARY_DIR) + "/tools/qel-broker/qel-broker";
    const std::string config = (folder() / "broker.conf").string();
    const std::string log = (folder() / "broker.log").string();
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(126);
    execl(program.c_str(), program.c_str(), "--config", config.c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto asNobody = [&](const std::string& level, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"--reuid=65534",
                                        "--regid=65534",
                                        "--clear-groups",
                                        "env",
                                        "QEL_GROUP_LEVEL=" + level,
                                        "QEL_BROKER_SOCKET=" + socket,
                                        qel::test::qelBinary()};
    command.insert(command.end(), args.begin(), args.end());
    return qel::test::runProgram("setpriv", command, folder());
  };
  const std::string sub = product + "\\Sub";
  const auto brokered = asNobody("2", {"reg", "set", sub, "Name", "from nobody"});
  EXPECT_EQ(brokered.status, 0) << brokered.err;
  // Straight to the store (the facade's choice at group level 4), the same user is refused;
  // and the broker refuses keys outside the product key.
  const auto direct = asNobody("4", {"reg", "set", sub, "Other", "x"});
  EXPECT_EQ(direct.status, 1);
  EXPECT_NE(direct.err.find("Access was denied"), std::string::npos) << direct.err;
  EXPECT_EQ(asNobody("2", {"reg", "set", "SOFTWARE\\Elsewhere", "N", "x"}).status, 1);

  kill(broker, SIGTERM);
  int status = 0;
  waitpid(broker, &status, 0);
  EXPECT_EQ(qel({"reg", "get", sub, "Name"}).out, "from nobody\n");
  EXPECT_EQ(qel({"reg", "get", sub, "Other"}).status, 1);
  EXPECT_EQ(qel({"reg", "list", "SOFTWARE\\Elsewhere"}).status, 1);
}

}  // namespace
