// The platform layer against another local user: companions and object files planted or removed
// by a second uid, folders made first by somebody else. Real processes, real uids.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/objects.h>
#include <qelutils/win32.h>

#include "src/platform/base/settings.h"
#include "src/platform/files/share_modes.h"
#include "src/platform/objects/named_object.h"

#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace win32;
using Clock = std::chrono::steady_clock;

// Two unprivileged uids without passwd entries: the attacker and an ordinary user.
const std::string kAttacker = "4242";
const std::string kUser = "4243";

class HostileGround : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become other uids";
    fs::permissions(folder(), fs::perms::all);
    // A companion this process kept from an earlier test may name a reused inode.
    detail::releaseParkedCompanions();
  }

  // The attacker's view of a file's companion: it needs only the file's device and inode.
  static fs::path companionOf(const fs::path& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    return fs::path(detail::objectDir()) / "locks" /
           detail::companionName(info.st_dev, info.st_ino).text;
  }

  static double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// A companion made first by another user who may open the file carries no registration: other
// users' openers use it, root replaces it, and once root's companion carries a writer the
// other user cannot remove it to let a second writer in.
TEST_F(HostileGround, CompanionPlantedByAnotherUserCarriesNoRegistration) {
  const fs::path file = path("data.bin");
  writeBytes(file, {1, 2, 3});
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read |
                            fs::perms::others_write);
  const fs::path companion = companionOf(file);
  fs::remove(companion);  // one an earlier test's killed process left for a reused inode
  ASSERT_EQ(runChild({"as-uid", kAttacker, "make-file", companion.string()}), 0);

  EXPECT_EQ(runChild({"as-uid", kUser, "open-try", file.string(), "w", "-"}), 0);
  EXPECT_TRUE(fs::exists(companion));  // the user may not remove it

  Child writer({"open-hold", file.string(), "w", "r"});
  ASSERT_TRUE(writer.waitReady());
  struct stat info {};
  ASSERT_EQ(stat(companion.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);  // replaced by root's own
  EXPECT_EQ(runChild({"as-uid", kAttacker, "remove-file", companion.string()}), EPERM);
  EXPECT_EQ(runChild({"as-uid", kUser, "open-try", file.string(), "w", "rw"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(runChild({"open-try", file.string(), "w", "rw"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  writer.send("");
  EXPECT_EQ(writer.wait(), 0);
}

// A user who cannot open a root 0600 file plants its companion and holds a byte of it (a
// holder's byte, or the gate): root's opener replaces it at once, and the planter's lock then
// guards nothing. A user who may open the file is a sharer: its held companion still keeps root
// out, as a holder would.
TEST_F(HostileGround, HeldCompanionOfAUserWhoCannotOpenTheFileIsReplacedByRoot) {
  const fs::path file = path("secret.bin");
  writeBytes(file, {1, 2, 3});
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path companion = companionOf(file);
  struct Case {
    const char* byte;
    const char* type;
  };
  for (const Case c : {Case{"1", "r"}, Case{"2", "w"}, Case{"0", "r"}}) {
    SCOPED_TRACE(std::string("byte ") + c.byte);
    fs::remove(companion);
    Child planter({"as-uid", kAttacker, "plant-and-hold", companion.string(), c.byte, c.type});
    ASSERT_TRUE(planter.waitReady());
    const auto start = Clock::now();
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    const double took = secondsSince(start);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_LT(took, 1.0);
    struct stat info {};
    ASSERT_EQ(stat(companion.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    CloseHandle(h);
    planter.send("");
    EXPECT_EQ(planter.wait(), 0);
    std::printf("[ figures ] planted companion held at byte %s: root got in after %.4f s\n", c.byte,
                took);
  }
  // A sharer: the file is readable by the planter's group.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(chown(file.c_str(), 0, static_cast<gid_t>(std::stoul(kAttacker))), 0);
  fs::remove(companion);
  Child sharer({"as-uid", kAttacker, "plant-and-hold", companion.string(), "1", "r"});
  ASSERT_TRUE(sharer.waitReady());
  HANDLE h =
      CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  sharer.send("");
  EXPECT_EQ(sharer.wait(), 0);
}

// The limit for an owner other than root: a companion planted first by a user who cannot open
// the file keeps the owner's openers out (32), held or not, since only root may remove another
// user's file from the sticky lock folder; the first opener as root replaces it, and from then
// on the owner's openers get in and the planter cannot interfere.
TEST_F(HostileGround, PlantedCompanionKeepsANonRootOwnerOutUntilRootOpens) {
  const fs::path file = path("owned.bin");
  writeBytes(file, {1});
  ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(std::stoul(kUser)),
                  static_cast<gid_t>(std::stoul(kUser))),
            0);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path companion = companionOf(file);
  fs::remove(companion);
  ASSERT_EQ(runChild({"as-uid", kAttacker, "make-file", companion.string()}), 0);
  EXPECT_EQ(runChild({"as-uid", kUser, "open-try", file.string(), "rw", "rw"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(runChild({"as-uid", kUser, "open-try", file.string(), "rw", "rw"}), 0);
  EXPECT_EQ(runChild({"as-uid", kAttacker, "make-file", companion.string()}), EEXIST);
}

// A companion that a user made for a file it does not own serves the other users who may open
// the file as the share modes say, but not root, which takes no registration in a companion
// a sharer could remove; it is not kept after its handle closed, so root is kept out only while
// it is really held.
TEST_F(HostileGround, CompanionOfAnotherUserGoesWithItsHolder) {
  const fs::path file = path("shared.bin");
  writeBytes(file, {1});
  fs::permissions(file, fs::perms::all);
  fs::remove(companionOf(file));  // one an earlier test's killed process left for a reused inode
  Child holder({"as-uid", kUser, "open-hold", file.string(), "r", "rw"});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_EQ(runChild({"as-uid", kAttacker, "open-try", file.string(), "r", "rw"}), 0);
  EXPECT_EQ(runChild({"as-uid", kAttacker, "open-try", file.string(), "w", "-"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(runChild({"open-try", file.string(), "r", "rw"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  holder.send("");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(fs::exists(companionOf(file)));
  EXPECT_EQ(runChild({"open-try", file.string(), "r", "rw"}), 0);
}

// An object folder that another user made (set with QEL_OBJECT_DIR) is refused with 5; the
// shared folders are taken only when root owns them with mode 1777, and only root makes a
// missing one: everybody else falls back to a folder of their own.
TEST_F(HostileGround, ObjectFoldersOthersOwnAreRefused) {
  const fs::path planted = path("planted");
  ASSERT_EQ(runChild({"as-uid", kAttacker, "make-folder", planted.string(), "1777"}), 0);
  const fs::path closed = path("closed") / "objects";  // inside a folder only root may enter
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(closed.parent_path(), fs::perms::owner_all);
  const std::string saved = detail::objectDir();
  setenv("QEL_OBJECT_DIR", planted.c_str(), 1);
  const int user = runChild({"as-uid", kUser, "create-object", "mutex", "planted-folder"});
  const int root = runChild({"create-object", "mutex", "planted-folder"});
  setenv("QEL_OBJECT_DIR", closed.c_str(), 1);
  const int notEntered = runChild({"as-uid", kUser, "create-object", "mutex", "closed-folder"});
  setenv("QEL_OBJECT_DIR", saved.c_str(), 1);
  EXPECT_EQ(user, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(root, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(notEntered, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_empty(planted));

  const fs::path open = path("open");  // root's, but anybody may remove its files
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  const fs::path good = path("good");
  fs::create_directory(good);
  fs::permissions(good, fs::perms::all | fs::perms::sticky_bit);
  const fs::path missing = path("missing");
  const std::string own = path("own").string();
  EXPECT_EQ(runChild({"as-uid", kUser, "choose-object-dir", planted.string(), open.string(), own}),
            2);
  EXPECT_EQ(runChild({"as-uid", kUser, "choose-object-dir", planted.string(), good.string(), own}),
            1);
  EXPECT_EQ(
      runChild({"as-uid", kUser, "choose-object-dir", missing.string(), planted.string(), own}), 2);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(runChild({"choose-object-dir", planted.string(), missing.string(), own}), 1);
  struct stat info {};
  ASSERT_EQ(stat(missing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u);
  ASSERT_EQ(stat((missing / "locks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u);
}

// A lock folder that another user made first in a shared folder is refused: its owner could
// remove every companion in it.
TEST_F(HostileGround, LockFolderOthersOwnIsRefused) {
  const fs::path objects = path("objects");
  fs::create_directory(objects);
  fs::permissions(objects, fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(runChild({"as-uid", kAttacker, "make-folder", (objects / "locks").string(), "1777"}),
            0);
  const fs::path file = path("file");
  writeBytes(file, {1});
  fs::permissions(file, fs::perms::all);
  const std::string saved = detail::objectDir();
  setenv("QEL_OBJECT_DIR", objects.c_str(), 1);
  const int user = runChild({"as-uid", kUser, "open-try", file.string(), "r", "rw"});
  const int root = runChild({"open-try", file.string(), "r", "rw"});
  setenv("QEL_OBJECT_DIR", saved.c_str(), 1);
  EXPECT_EQ(user, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(root, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_empty(objects / "locks"));
}

// A file planted under an object's name that the layer did not make (a hard link to another
// user's file, a file without the record's magic) is refused with 6 and never written,
// truncated or removed; an empty one is made into the object.
TEST_F(HostileGround, PlantedObjectFilesAreNeverWritten) {
  const fs::path objects = detail::objectDir();
  const fs::path secret = path("secret");
  writeBytes(secret, {'s', 'e', 'c', 'r', 'e', 't'});
  ASSERT_EQ(chown(secret.c_str(), 4243, 4243), 0);
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const std::string linked = "hostile-linked";
  const fs::path link = objects / detail::objectFileName(linked);
  fs::create_hard_link(secret, link);  // root's own mistake, or protected_hardlinks=0
  EXPECT_EQ(runChild({"create-object", "mutex", linked}), static_cast<int>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(runChild({"create-object", "mapping", linked}), static_cast<int>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, linked.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(readBytes(secret), (std::vector<std::uint8_t>{'s', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_TRUE(fs::exists(link));
  fs::remove(link);

  const std::string planted = "hostile-planted";
  const fs::path plantedFile = objects / detail::objectFileName(planted);
  ASSERT_EQ(runChild({"as-uid", kAttacker, "make-file", plantedFile.string()}), 0);
  writeBytes(plantedFile, {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
  EXPECT_EQ(runChild({"as-uid", kUser, "create-object", "event", planted}),
            static_cast<int>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(runChild({"create-object", "event", planted}), static_cast<int>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(fs::file_size(plantedFile), 8u);
  fs::resize_file(plantedFile, 0);
  EXPECT_EQ(runChild({"as-uid", kUser, "create-object", "event", planted}), 0);
  // Renewed; its last holder may not remove the attacker's file in the sticky folder.
  EXPECT_GE(fs::file_size(plantedFile), detail::kDataOffset);
  fs::remove(plantedFile);
}

// Plants under a mutex's name (64 KiB of random bytes, a link) are listed as planted and
// removed by a clean once nobody holds them, where the cleaner may remove them; the file a link
// names is never touched, and a plant somebody holds a lock in stays.
TEST_F(HostileGround, PlantsUnderObjectNamesAreListedAndCleaned) {
  const fs::path objects = detail::objectDir();
  const std::string noise = "hostile-noise";
  const std::string linked = "hostile-link";
  const fs::path noiseFile = objects / detail::objectFileName(noise);
  const fs::path linkFile = objects / detail::objectFileName(linked);
  const fs::path target = path("target");
  writeBytes(target, {7, 7});
  std::vector<std::uint8_t> bytes(65536);
  std::mt19937 random(20);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  ASSERT_EQ(runChild({"as-uid", kAttacker, "make-file", noiseFile.string()}), 0);
  writeBytes(noiseFile, bytes);
  fs::create_symlink(target, linkFile);
  ASSERT_EQ(lchown(linkFile.c_str(), 4242, 4242), 0);
  const auto kindOf = [](const std::string& name) {
    for (const QelObjectInfo& o : qelListObjects()) {
      if (o.name == name) return o.kind;
    }
    return std::string("missing");
  };
  EXPECT_EQ(kindOf(noise), "planted");
  EXPECT_EQ(kindOf(linked), "planted");
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, noise.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Held, it stays; another user may not remove it in the sticky folder.
  Child holder({"as-uid", kAttacker, "plant-and-hold", noiseFile.string(), "0", "r"});
  ASSERT_TRUE(holder.waitReady());
  qelCleanObjects();
  EXPECT_TRUE(fs::exists(noiseFile));
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkFile)));
  holder.send("");
  EXPECT_EQ(holder.wait(), 0);
  fs::create_symlink(target, linkFile);
  ASSERT_EQ(lchown(linkFile.c_str(), 4242, 4242), 0);
  EXPECT_EQ(runChild({"as-uid", kUser, "clean-objects"}), 0);
  EXPECT_TRUE(fs::exists(noiseFile));
  EXPECT_TRUE(fs::is_symlink(linkFile));

  EXPECT_GE(qelCleanObjects(), 2u);
  EXPECT_FALSE(fs::exists(noiseFile));
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkFile)));
  EXPECT_EQ(readBytes(target), (std::vector<std::uint8_t>{7, 7}));
  HANDLE m = CreateMutexA(nullptr, FALSE, noise.c_str());
  EXPECT_NE(m, nullptr);
  CloseHandle(m);
}

// A process that once ran out of descriptors (before its first named object and its first
// share-mode open) gets 4, keeps no file it made, and works once it has descriptors again.
TEST_F(HostileGround, RunningOutOfDescriptorsOnceIsNotForever) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (it probes memory "
                  "through a pipe) and reports false errors without them";
#endif
  EXPECT_EQ(runChild({"as-uid", kUser, "out-of-descriptors", folder().string(), "emfile-once"}), 0);
  EXPECT_EQ(runChild({"out-of-descriptors", folder().string(), "emfile-once"}), 0);
}

// Another user who holds the gates of objects cannot stall their users past the bounds: a join
// gives up after 3 s with ERROR_TIMEOUT, a close lets go within 1 s, and an exit does not wait.
TEST_F(HostileGround, GateHoldersCannotStallJoinCloseOrExit) {
  constexpr int kObjects = 4;
  Child holder({"hold-mutexes", std::to_string(kObjects), "gated"});
  ASSERT_TRUE(holder.waitReady());
  HANDLE mine = CreateMutexA(nullptr, FALSE, "gated.0");
  ASSERT_NE(mine, nullptr);
  std::vector<std::string> args = {"as-uid", kAttacker, "hold-gates"};
  for (int i = 0; i < kObjects; ++i) {
    args.push_back(
        (fs::path(detail::objectDir()) / detail::objectFileName("gated." + std::to_string(i)))
            .string());
  }
  Child attacker(args);
  ASSERT_TRUE(attacker.waitReady());

  auto start = Clock::now();
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "gated.1"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  const double join = secondsSince(start);
  EXPECT_GE(join, 2.9);
  EXPECT_LT(join, 3.3);

  start = Clock::now();
  EXPECT_TRUE(CloseHandle(mine));
  const double close = secondsSince(start);
  EXPECT_LT(close, 1.3);

  start = Clock::now();
  holder.send("");
  EXPECT_EQ(holder.wait(), 0);
  const double exit = secondsSince(start);
  EXPECT_LT(exit, 0.5);
  attacker.send("");
  EXPECT_EQ(attacker.wait(), 0);
  std::printf(
      "[ figures ] gate held by another user: join %.2f s, close %.2f s, exit with %d objects %.3f "
      "s\n",
      join, close, kObjects, exit);
}

// Another user fills the object folder (a small tmpfs of its own here): making a mutex or
// named shared memory fails with 112, and a live view loses nothing, not even a page nobody had
// touched before the folder was full.
TEST_F(HostileGround, FullFolderFailsCreationAndKeepsLiveViews) {
  const fs::path small = path("small");
  fs::create_directory(small);
  if (mount("qel-full", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=1777") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string saved = detail::objectDir();
  setenv("QEL_OBJECT_DIR", small.c_str(), 1);
  Child viewer({"as-uid", kUser, "full-view", "full-view"});
  const bool ready = viewer.waitReady();
  Child filler({"as-uid", kAttacker, "fill-folder", small.string()});
  filler.waitReady();
  const std::string filledBytes = filler.line();
  const int filled = filler.wait();
  const int mapping = runChild({"as-uid", kUser, "create-object", "mapping", "full-mapping"});
  const int mutex = runChild({"as-uid", kUser, "create-object", "mutex", "full-mutex"});
  setenv("QEL_OBJECT_DIR", saved.c_str(), 1);
  ASSERT_TRUE(ready);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(mapping, static_cast<int>(ERROR_DISK_FULL));
  EXPECT_EQ(mutex, static_cast<int>(ERROR_DISK_FULL));
  viewer.send("");
  EXPECT_EQ(viewer.wait(), 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"filler"}));  // no half-made object stays
  std::printf("[ figures ] full folder: filled with %s bytes; mapping %d, mutex %d\n",
              filledBytes.c_str(), mapping, mutex);
}

// Creators killed while they make objects leave files under temporary names, and holders
// killed leave dead objects: the next creator sweeps away what dead creators left (its own
// user's), and cleaning removes the dead objects, never a live one.
TEST_F(HostileGround, KilledCreatorsAndDeadObjectsAreSweptAway) {
  const fs::path objects = detail::objectDir();
  auto unfinished = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(objects)) {
      if (entry.path().filename().string().rfind(".new.", 0) == 0) found.push_back(entry.path());
    }
    return found;
  };
  ASSERT_TRUE(unfinished().empty());
  constexpr int kKills = 200;
  std::mt19937 random(8);
  for (int i = 0; i < kKills; ++i) {
    Child creator({"as-uid", kUser, "create-loop", "swept"});
    ASSERT_TRUE(creator.waitReady());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    creator.kill(SIGKILL);
    creator.wait();
  }
  // Later creators swept what had aged meanwhile, and on a slow machine the loop outlasts the
  // age at which leftovers go: made young again, those left are fresh for the checks below.
  for (const fs::path& file : unfinished()) utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
  const std::size_t left = unfinished().size();
  // One more, as if from a creator that died long ago, in case no kill struck at the moment.
  const fs::path planted = objects / ".new.999999999.0.0000000000000000";
  ASSERT_EQ(runChild({"as-uid", kUser, "make-file", planted.string()}), 0);
  Child dead({"as-uid", kUser, "hold-mutexes", "2", "dead-holder"});
  ASSERT_TRUE(dead.waitReady());
  dead.kill(SIGKILL);
  dead.wait();
  HANDLE live = CreateMutexA(nullptr, FALSE, "live-holder");
  ASSERT_NE(live, nullptr);

  // Fresh leftovers stay a while (their creator may live in another pid namespace).
  EXPECT_EQ(runChild({"as-uid", kUser, "create-object", "mutex", "sweeper"}), 0);
  EXPECT_EQ(unfinished().size(), left + 1);
  const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  for (const fs::path& file : unfinished()) utimensat(AT_FDCWD, file.c_str(), old, 0);
  EXPECT_EQ(runChild({"as-uid", kUser, "create-object", "mutex", "sweeper"}), 0);
  EXPECT_TRUE(unfinished().empty());

  int deadListed = 0;
  for (const QelObjectInfo& o : qelListObjects()) {
    if (o.name.rfind("dead-holder.", 0) == 0 && o.kind == "mutex" && o.holders == 0) ++deadListed;
  }
  EXPECT_EQ(deadListed, 2);
  const std::size_t cleaned = qelCleanObjects();  // killed creators' objects too
  EXPECT_GE(cleaned, 2u);
  EXPECT_FALSE(fs::exists(objects / detail::objectFileName("dead-holder.0")));
  EXPECT_TRUE(fs::exists(objects / detail::objectFileName("live-holder")));
  EXPECT_EQ(WaitForSingleObject(live, 0), WAIT_OBJECT_0);
  ReleaseMutex(live);
  CloseHandle(live);
  std::printf(
      "[ figures ] %d killed creators left %zu unfinished files, all swept; %zu dead "
      "objects cleaned\n",
      kKills, left, cleaned);
}

}  // namespace
}  // namespace qel::test
