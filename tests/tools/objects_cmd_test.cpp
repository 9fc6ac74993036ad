// qel probe and qel objects.
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include <qelutils/rwlock.h>
#include <qelutils/win32.h>

#include "command.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;

// Runs the command inside this process through runQel, so a command sees the same environment as
// the test. A wrong status is only an EXPECT, so the parse still follows; output that is not JSON
// makes Json::parse throw, which also fails the test.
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
  // The group level depends on the system underneath, so only its lower bound is fixed.
  EXPECT_GE(j["group_level"].get<int>(), 1);
}

// Both commands say plainly whether the object folder is shared by every user.
TEST(ProbeCommandTest, SaysWhetherTheObjectFolderIsShared) {
  const Json j = runJson({"probe", "--json"});
  // QEL_OBJECT_DIR must be set when these tests run; the expected folder is taken from it, not
  // written here.
  EXPECT_EQ(j["object_folder"], std::getenv("QEL_OBJECT_DIR"));
  EXPECT_EQ(j["object_folder_shared"], false);  // set with QEL_OBJECT_DIR: not the shared one
}

class ObjectsCommandTest : public qel::test::TempFolderTest {};

// Two openers of one mutex, this process and the child, must count as 2 holders, while the
// semaphore opened only here counts as 1. The listing may run only after waitReady, or the child's
// handle might not exist yet.
TEST_F(ObjectsCommandTest, ListsKindAndHolders) {
  // The temp folder's name goes into the object name, which keeps it apart from objects that other
  // tests put in the same object folder.
  const std::string n = "Global\\" + folder().filename().string() + "/x";
  win32::HANDLE m = win32::CreateMutexA(nullptr, win32::FALSE, n.c_str());
  qel::test::Child holder({"hold-object", "mutex", n});
  ASSERT_TRUE(holder.waitReady());
  win32::HANDLE s = win32::CreateSemaphoreA(nullptr, 1, 1, (n + "s").c_str());

  const Json j = runJson({"objects", "--json"});
  EXPECT_EQ(j["folder"], std::getenv("QEL_OBJECT_DIR"));
  int found = 0;
  for (const Json& o : j["objects"]) {
    // Other objects may be listed too, so the two are picked out by name. Counting the matches
    // catches a missing entry as well as a doubled one.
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

// A lock is recognised by its pair of objects, base_ACCESS_LOCK and base_DATA_LOCK, under the
// Global prefix. This process opens the lock without reading; the child is the one reader.
TEST_F(ObjectsCommandTest, GroupsTheObjectsOfAReaderWriterLockWithItsReaderCount) {
  const std::string base = folder().filename().string() + ".rw";
  QelRWLockBySharedMemory lock(base.c_str());
  qel::test::Child reader({"rwlock", "shm", base, "read", "hold"});
  ASSERT_TRUE(reader.waitReady());
  // Shares the lock's base plus a "2" and has no _DATA_LOCK partner, so a grouping that looked at
  // one suffix alone would report it.
  win32::HANDLE lone = win32::CreateMutexA(nullptr, win32::FALSE, (base + "2_ACCESS_LOCK").c_str());

  const Json j = runJson({"objects", "--json"});
  const std::string full = "Global\\" + base;
  int found = 0;
  for (const Json& l : j["rwlocks"]) {
    EXPECT_NE(l["name"], full + "2");  // one object alone is no reader/writer lock
    if (l["name"] != full) continue;
    ++found;
    EXPECT_EQ(l["objects"], Json::array({full + "_ACCESS_LOCK", full + "_DATA_LOCK"}));
    EXPECT_EQ(l["readers"], 1);
  }
  EXPECT_EQ(found, 1);
  // The child ends its read after this line. Waiting for its exit comes before the second listing,
  // so the count cannot still be 1 there.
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

namespace {

namespace fs = std::filesystem;

// Names planted by another user cannot break the listing or reach the operator's terminal: a
// file name that is not UTF-8, one that encodes escape sequences, a digest whose record claims
// a hostile name. JSON stays valid; text shows control bytes escaped.
TEST_F(ObjectsCommandTest, PlantedNamesAreShownSafely) {
  const fs::path objects = std::getenv("QEL_OBJECT_DIR");
  const std::vector<std::string> planted = {"obj.\xFF\xFE-not-utf8", "obj.%1B%5B31mred%07",
                                            "obj.~00000000000000000000000000000bad"};
  for (const std::string& name : planted) {
    // The files are made by a child under uid 4242, so that they really belong to another user.
    // Status 250 means the uid could not be taken on.
    const int status =
        qel::test::runChild({"as-uid", "4242", "make-file", (objects / name).string()});
    if (status == 250) GTEST_SKIP() << "needs root to become another uid";
    ASSERT_EQ(status, 0);
  }
  // The digest's record names something else, with a terminal title sequence.
  std::vector<std::uint8_t> record(65536, 0);
  const std::uint32_t header[] = {0x4F4C4551, 1, 1, 10};  // magic, mutex, version, name length
  std::memcpy(record.data(), header, sizeof header);
  // The name lies at offset 64 + 4 * 1024 = 4160 of the record. It is ten bytes long with ESC and
  // BEL, which matches the length in the header.
  std::memcpy(record.data() + 64 + 4 * 1024, "\x1B]0;owned\x07", 10);
  qel::test::writeBytes(objects / planted[2], record);

  const Json j = runJson({"objects", "--json"});
  std::set<std::string> names;
  for (const Json& o : j["objects"]) names.insert(o["name"].get<std::string>());
  // Each of the two bytes that are not UTF-8 becomes one U+FFFD, which is EF BF BD.
  EXPECT_TRUE(names.count("\xEF\xBF\xBD\xEF\xBF\xBD-not-utf8")) << j.dump();
  EXPECT_TRUE(names.count("\x1B[31mred\x07")) << j.dump();  // escaped by the JSON writer
  // The digest's file name is listed, not the name its record claims.
  EXPECT_TRUE(names.count("~00000000000000000000000000000bad")) << j.dump();

  std::ostringstream text;
  std::ostringstream err;
  EXPECT_EQ(qel::tool::runQel({"objects"}, text, err), 0);
  const std::string shown = text.str();
  EXPECT_EQ(shown.find('\x1B'), std::string::npos);
  EXPECT_EQ(shown.find('\x07'), std::string::npos);
  EXPECT_EQ(shown.find('\xFF'), std::string::npos);
  // Text output writes a control byte as \x and two capital hex digits; the printable "[" after it
  // stays as it is.
  EXPECT_NE(shown.find("\\x1B[31mred\\x07"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\\xFF\\xFE-not-utf8"), std::string::npos) << shown;
  for (const std::string& name : planted) fs::remove(objects / name);
}

// --clean removes what no process holds, keeps what one does, and says how many went.
TEST_F(ObjectsCommandTest, CleanRemovesOnlyWhatNobodyHolds) {
  const fs::path objects = std::getenv("QEL_OBJECT_DIR");
  const std::string held = "clean-held-" + folder().filename().string();
  win32::HANDLE m = win32::CreateMutexA(nullptr, win32::FALSE, held.c_str());
  ASSERT_NE(m, nullptr);
  // An empty object file that no process has open, so it counts as dead.
  qel::test::writeBytes(objects / "obj.clean-dead", {});
  const Json j = runJson({"objects", "--clean", "--json"});
  // A lower bound, because leftovers of other tests may go in the same sweep.
  EXPECT_GE(j["removed"].get<int>(), 1);
  EXPECT_FALSE(fs::exists(objects / "obj.clean-dead"));
  bool listed = false;
  for (const Json& o : j["objects"]) listed = listed || o["name"] == held;
  EXPECT_TRUE(listed);
  EXPECT_EQ(j["shared"], false);
  EXPECT_EQ(j["folder_kind"], "set by QEL_OBJECT_DIR");
  win32::CloseHandle(m);
}

}  // namespace
