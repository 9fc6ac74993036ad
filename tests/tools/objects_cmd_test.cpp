// qel probe and qel objects.
#include <nlohmann/json.hpp>
#include <sstream>

#include <qelutils/rwlock.h>
#include <qelutils/win32.h>

#include "command.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;

Json runJson(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(qel::tool::runQel(args, out, err), 0) << err.str();
  return Json::parse(out.str());
}

TEST(ProbeCommandTest, AnswersTheFiveQueries) {
  const Json j = runJson({"probe", "--json"});
  EXPECT_EQ(j["nt_family"], 1);
  EXPECT_EQ(j["nt5_or_later"], 1);
  EXPECT_EQ(j["nt6_or_later"], 1);
  EXPECT_EQ(j["debugger"], 0);
  EXPECT_GE(j["group_level"].get<int>(), 1);
}

class ObjectsCommandTest : public qel::test::TempFolderTest {};

TEST_F(ObjectsCommandTest, ListsKindAndHolders) {
  const std::string n = "Global\\" + folder().filename().string() + "/x";
  win32::HANDLE m = win32::CreateMutexA(nullptr, win32::FALSE, n.c_str());
  qel::test::Child holder({"hold-object", "mutex", n});
  ASSERT_TRUE(holder.waitReady());
  win32::HANDLE s = win32::CreateSemaphoreA(nullptr, 1, 1, (n + "s").c_str());

  const Json j = runJson({"objects", "--json"});
  EXPECT_EQ(j["folder"], std::getenv("QEL_OBJECT_DIR"));
  int found = 0;
  for (const Json& o : j["objects"]) {
    if (o["name"] == n) {
      EXPECT_EQ(o["kind"], "mutex");
      EXPECT_EQ(o["holders"], 2);
      ++found;
    }
    if (o["name"] == n + "s") {
      EXPECT_EQ(o["kind"], "semaphore");
      EXPECT_EQ(o["holders"], 1);
      ++found;
    }
  }
  EXPECT_EQ(found, 2);

  std::ostringstream text;
  std::ostringstream err;
  EXPECT_EQ(qel::tool::runQel({"objects"}, text, err), 0);
  EXPECT_NE(text.str().find("semaphore"), std::string::npos) << text.str();
  win32::CloseHandle(m);
  win32::CloseHandle(s);
}

TEST_F(ObjectsCommandTest, GroupsTheObjectsOfAReaderWriterLockWithItsReaderCount) {
  const std::string base = folder().filename().string() + ".rw";
  QelRWLockBySharedMemory lock(base.c_str());
  qel::test::Child reader({"rwlock", "shm", base, "read", "hold"});
  ASSERT_TRUE(reader.waitReady());
  win32::HANDLE lone = win32::CreateMutexA(nullptr, win32::FALSE, (base + "2_ACCESS_LOCK").c_str());

  const Json j = runJson({"objects", "--json"});
  const std::string full = "Global\\" + base;
  int found = 0;
  for (const Json& l : j["rwlocks"]) {
    EXPECT_NE(l["name"], full + "2");  // one object alone is no reader/writer lock
    if (l["name"] != full) continue;
    ++found;
    EXPECT_EQ(l["objects"],
              Json::array({full + "_ACCESS_LOCK", full + "_COUNT", full + "_DATA_LOCK"}));
    EXPECT_EQ(l["readers"], 1);
  }
  EXPECT_EQ(found, 1);
  reader.send("go");
  EXPECT_EQ(reader.wait(), 0);
  const Json after = runJson({"objects", "--json"});
  for (const Json& l : after["rwlocks"]) {
    if (l["name"] == full) {
      EXPECT_EQ(l["readers"], 0);
    }
  }
  win32::CloseHandle(lone);
}

}  // namespace
