// The settings cache over the registry store: what is cached, what is read again.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qelutils/exception.h>
#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Taloma Corporation\\Quelba";

// Writes or removes a value behind the cache's back.
class SettingsTest : public qel::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                     win32::KEY_READ | win32::KEY_WRITE, nullptr, &key_, nullptr),
              0);
  }
  void TearDown() override {
    win32::RegCloseKey(key_);
    TempFolderTest::TearDown();
  }
  void putRaw(const char* name, win32::DWORD type, const void* data, win32::DWORD size) {
    ASSERT_EQ(
        win32::RegSetValueExA(key_, name, 0, type, static_cast<const win32::BYTE*>(data), size), 0);
  }
  void removeRaw(const char* name) { win32::RegDeleteValueA(key_, name); }

  win32::HKEY key_ = nullptr;
};

TEST_F(SettingsTest, MissingValuesAreNotCached) {
  std::string text = "kept";
  EXPECT_FALSE(qelRegQueryValue("MissingThenSet", text, false));
  EXPECT_EQ(text, "kept");
  putRaw("MissingThenSet", win32::REG_SZ, "now", 4);
  EXPECT_TRUE(qelRegQueryValue("MissingThenSet", text, false));
  EXPECT_EQ(text, "now");
  // A value read once is read from the cache afterwards.
  removeRaw("MissingThenSet");
  text.clear();
  EXPECT_TRUE(qelRegQueryValue("MissingThenSet", text, false));
  EXPECT_EQ(text, "now");
}

TEST_F(SettingsTest, WritesAreCachedAndRefreshRereads) {
  ASSERT_TRUE(qelRegSetValue("Cached", "x"));
  removeRaw("Cached");
  std::string text;
  EXPECT_TRUE(qelRegQueryValue("Cached", text, false));
  EXPECT_EQ(text, "x");
  EXPECT_FALSE(qelRegQueryValue("Cached", text, true));
  EXPECT_FALSE(qelRegQueryValue("Cached", text, false));
  EXPECT_EQ(text, "x");  // unchanged by the failed reads
}

TEST_F(SettingsTest, StringFormsOfStoredData) {
  struct Case {
    const char* name;
    win32::DWORD type;
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"Empty", win32::REG_BINARY, "", ""},
      {"NoTerminator", win32::REG_BINARY, "abc", "abc"},
      {"InnerZero", win32::REG_BINARY, std::string("ab\0cd", 5), "ab"},
      {"Number", win32::REG_DWORD, std::string("A\0\0\0", 4), "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putRaw(c.name, c.type, c.data.data(), static_cast<win32::DWORD>(c.data.size()));
    std::string text = "before";
    ASSERT_TRUE(qelRegQueryValue(c.name, text, true));
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(SettingsTest, NumbersAndStringsAreSeparateEntries) {
  ASSERT_TRUE(qelRegSetValue("Both", "a long text"));
  std::uint32_t number = 77;
  EXPECT_FALSE(qelRegQueryValue("Both", number, false));  // more than 4 bytes
  EXPECT_EQ(number, 77U);
  ASSERT_TRUE(qelRegSetValue("Both", 5U));
  std::string text;
  EXPECT_TRUE(qelRegQueryValue("Both", text, false));
  EXPECT_EQ(text, "a long text");  // still the string form's entry
  EXPECT_TRUE(qelRegQueryValue("Both", number, false));
  EXPECT_EQ(number, 5U);
  // Shorter data leave the upper bytes as they were.
  putRaw("Short", win32::REG_BINARY, "\x01\x02", 2);
  number = 0xAABBCCDD;
  EXPECT_TRUE(qelRegQueryValue("Short", number, true));
  EXPECT_EQ(number, 0xAABB0201U);
}

// Without the right to write the store, the write throws with the registry's status as its
// Win32 error and text, and the cache keeps the value it had.
TEST_F(SettingsTest, AFailedWriteThrowsWithTheStatusAndKeepsTheCache) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // A store only root may write, and direct calls: the store itself refuses.
  const std::string store = path("store").string();
  std::filesystem::create_directories(store);
  std::filesystem::permissions(store, std::filesystem::perms(0755));
  const std::string saved = std::getenv("QEL_REGISTRY_ROOT");
  setenv("QEL_REGISTRY_ROOT", store.c_str(), 1);
  setenv("QEL_GROUP_LEVEL", "4", 1);
  // The key does not exist yet: creating it is refused.
  qel::test::Child missing({"as-uid", "65534", "setting-after-failed-write", "Denied", "value"});
  missing.waitReady();
  const int missingStatus = missing.wait();
  // Root writes a value, which the other user then caches before its write is refused.
  const int seeded = qel::test::runChild({"reg-set", "Denied", "earlier"});
  qel::test::Child cached({"as-uid", "65534", "setting-after-failed-write", "Denied", "later"});
  cached.waitReady();
  const int cachedStatus = cached.wait();
  unsetenv("QEL_GROUP_LEVEL");
  setenv("QEL_REGISTRY_ROOT", saved.c_str(), 1);
  EXPECT_EQ(seeded, 1);  // "ok": written
  EXPECT_EQ(missingStatus, 0);
  EXPECT_EQ(cachedStatus, 0);
  for (const qel::test::Child* child : {&missing, &cached}) {
    EXPECT_NE(child->line().find("(0x2)"), std::string::npos) << child->line();
    EXPECT_NE(child->line().find("RegCreateKeyEx: [Win32] Access was denied."), std::string::npos)
        << child->line();
  }
  EXPECT_EQ(missing.line().substr(0, missing.line().find('|')), "(none)");
  EXPECT_EQ(cached.line().substr(0, cached.line().find('|')), "earlier");
  std::string text;
  EXPECT_FALSE(qelRegQueryValue("Denied", text, true));  // the test's own store is untouched
}

// A fork made while one thread waits inside the settings cache's lock (a write held up by
// another writer of the key) and another inside the repository's (building its list, waiting
// for the cache) does not wait for them, and the child's first reads do not hang on them.
TEST_F(SettingsTest, AForkWhileOtherThreadsHoldTheLocksDoesNotHang) {
  ASSERT_TRUE(qelRegSetValue("Seeded", "yes"));
  const std::string writersLock =
      std::string(std::getenv("QEL_REGISTRY_ROOT")) + "/software/taloma corporation/quelba/.lock";
  const int held = open(writersLock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  qelSetRepositoryDefault(nullptr);  // the next query builds the list, reading the settings

  std::thread writer([] {
    try {
      qelRegSetValue("Late", "x");
    } catch (const QELExceptionImpl&) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread builder([] { qelGetRepository(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string text;
    const bool read = qelRegQueryValue("Seeded", text, false) && text == "yes";
    _exit(read && !qelGetRepository().empty() ? 0 : 1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  int status = -1;
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(child, nullptr, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child hung on a lock that a thread of its parent held";
  }
  close(held);
  writer.join();
  builder.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string late;
  EXPECT_TRUE(qelRegQueryValue("Late", late, true));
}

}  // namespace
