// Share modes between real processes: the helper program holds a file, this process opens it.
#include "src/platform/files/share_modes.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/objects.h>
#include <qelutils/win32.h>

#include "src/platform/base/settings.h"
#include "src/platform/files/files.h"

#include "support/access_letters.h"
#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace win32;

fs::path lockFolder() { return fs::path(win32::detail::objectDir()) / "locks"; }

fs::path companionOf(const fs::path& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  return lockFolder() / win32::detail::companionName(info.st_dev, info.st_ino).text;
}

// Opens an existing file here; 0 or the Win32 error. The handle is closed again.
DWORD tryOpen(const fs::path& file, DWORD access, DWORD share) {
  HANDLE h = CreateFileA(file.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

// What Windows gives a second opener (access, share) while a first one holds the file: a
// conflict when either asks for an access that the other does not share. Openers without read,
// write or delete access take no part.
bool windowsConflict(DWORD heldAccess, DWORD heldShare, DWORD access, DWORD share) {
  constexpr DWORD kParts = GENERIC_READ | GENERIC_WRITE | DELETE;
  if ((heldAccess & kParts) == 0 || (access & kParts) == 0) return false;
  const auto refuses = [](DWORD a, DWORD s) {
    return ((a & GENERIC_READ) && !(s & FILE_SHARE_READ)) ||
           ((a & GENERIC_WRITE) && !(s & FILE_SHARE_WRITE)) ||
           ((a & DELETE) && !(s & FILE_SHARE_DELETE));
  };
  return refuses(access, heldShare) || refuses(heldAccess, share);
}

// Each combination of GENERIC_READ, GENERIC_WRITE and DELETE.
DWORD accessNumber(int i) {
  return ((i & 1) ? GENERIC_READ : 0) | ((i & 2) ? GENERIC_WRITE : 0) | ((i & 4) ? DELETE : 0);
}

// A helper process of another uid that opens the file on request (open-server).
class OpenServer {
 public:
  OpenServer(const std::string& uid, const fs::path& file)
      : child_({"as-uid", uid, "open-server", file.string()}) {
    ready_ = child_.waitReady();
  }
  ~OpenServer() {
    child_.send("quit");
    child_.wait();
  }
  bool ready() const { return ready_; }
  // Runs one command ("hold A S", "try A S", "close"); its result, or -1 when the child is gone.
  long ask(const std::string& command) {
    child_.send(command);
    if (!child_.waitReady()) return -1;
    return std::stol(child_.line());
  }
  void post(const std::string& command) { child_.send(command); }
  long answer() { return child_.waitReady() ? std::stol(child_.line()) : -1; }

 private:
  Child child_;
  bool ready_ = false;
};

std::string openCommand(const char* verb, DWORD access, DWORD share) {
  char text[48];
  std::snprintf(text, sizeof text, "%s %x %x", verb, access, share);
  return text;
}

class ShareModes : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    file_ = path("shared.bin");
    writeBytes(file_, {1, 2, 3});
  }
  fs::path file_;
};

// Rows: what the first process holds (access, share); columns: what a second process asks for,
// in the order r-, rr, rw, rrw, w-, wr, ww, wrw, rw-, rwr, rww, rwrw (access then share).
// '1' opens, '.' fails with ERROR_SHARING_VIOLATION.
TEST_F(ShareModes, AccessAgainstShareModeBetweenTwoProcesses) {
  const std::vector<std::string> modes = {"r", "w", "rw"};
  const std::vector<std::string> shares = {"-", "r", "w", "rw"};
  const char* const expected[] = {
      // holder r, share none / read / write / both
      "............",
      ".1.1........",
      ".....1.1....",
      ".1.1.1.1.1.1",
      // holder w
      "............",
      "..11........",
      "......11....",
      "..11..11..11",
      // holder rw
      "............",
      "...1........",
      ".......1....",
      "...1...1...1",
  };
  int row = 0;
  for (const auto& heldAccess : modes) {
    for (const auto& heldShare : shares) {
      Child holder({"open-hold", file_.string(), heldAccess, heldShare});
      ASSERT_TRUE(holder.waitReady()) << heldAccess << "/" << heldShare;
      std::string got;
      for (const auto& access : modes) {
        for (const auto& share : shares) {
          const DWORD code = tryOpen(file_, accessOf(access), shareOf(share));
          ASSERT_TRUE(code == 0 || code == ERROR_SHARING_VIOLATION) << code;
          got += code == 0 ? '1' : '.';
        }
      }
      EXPECT_EQ(got, expected[row]) << "holder " << heldAccess << " sharing " << heldShare;
      holder.send("close");
      EXPECT_EQ(holder.wait(), 0);
      ++row;
    }
  }
}

// Every pair of (access, share) for a first and a second opener, each of the 8 combinations of
// GENERIC_READ, GENERIC_WRITE and DELETE against each of the 8 of FILE_SHARE_READ, WRITE and
// DELETE, the two opens made by two different users who may both open the file: the result is
// the one the Windows rule gives, in both orders of the users.
TEST_F(ShareModes, EveryAccessAndShareModeAcrossTwoUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become two other uids";
  fs::permissions(folder(), fs::perms::all);
  fs::permissions(file_, fs::perms::all);
  OpenServer first("4242", file_);
  OpenServer second("4243", file_);
  ASSERT_TRUE(first.ready() && second.ready());
  const auto start = std::chrono::steady_clock::now();
  int cases = 0;
  int refusals = 0;
  for (OpenServer* holder : {&first, &second}) {
    OpenServer* opener = holder == &first ? &second : &first;
    for (int a1 = 0; a1 < 8; ++a1) {
      for (DWORD s1 = 0; s1 < 8; ++s1) {
        const DWORD held = accessNumber(a1);
        ASSERT_EQ(holder->ask(openCommand("hold", held, s1)), 0) << held << "/" << s1;
        for (int a2 = 0; a2 < 8; ++a2) {
          for (DWORD s2 = 0; s2 < 8; ++s2) {
            const DWORD access = accessNumber(a2);
            const bool conflict = windowsConflict(held, s1, access, s2);
            const long got = opener->ask(openCommand("try", access, s2));
            EXPECT_EQ(got, conflict ? static_cast<long>(ERROR_SHARING_VIOLATION) : 0)
                << "held " << std::hex << held << " sharing " << s1 << ", asked " << access
                << " sharing " << s2;
            ++cases;
            refusals += conflict;
          }
        }
      }
    }
    ASSERT_EQ(holder->ask("close"), 0);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figures ] %d cases (%d refused) across two uids in %.2f s\n", cases, refusals,
              seconds);
}

// DELETE access takes part in share modes, so it needs what removing the name needs: write
// access to the folder and, in a sticky folder, the file or the folder as one's own.
// Otherwise any user who may see a file could deny every other opener with it.
TEST_F(ShareModes, DeleteAccessNeedsTheRightToRemoveTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another uid";
  fs::permissions(file_, fs::perms::all);
  struct Case {
    const char* folder;
    fs::perms mode;
    int expected;
  };
  const Case cases[] = {
      {"closed",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"sticky", fs::perms::all | fs::perms::sticky_bit, static_cast<int>(ERROR_ACCESS_DENIED)},
      {"open", fs::perms::all, 0},
  };
  fs::permissions(folder(), fs::perms::all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path sub = path(c.folder);
    fs::create_directories(sub);
    const fs::path file = sub / "named.bin";
    writeBytes(file, {1});
    fs::permissions(file, fs::perms::all);
    fs::permissions(sub, c.mode);
    OpenServer other("4242", file);
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(other.ask(openCommand("try", DELETE, 0)), c.expected);
    EXPECT_EQ(other.ask(openCommand("try", GENERIC_READ, 0)), 0);
  }
  // Held with DELETE access and no sharing, it keeps every opener out, and a deletion too.
  HANDLE h = CreateFileA(file_.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(runChild({"as-uid", "4242", "open-try", file_.string(), "r", "rwd"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileA(file_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileA(file_.c_str()));
}

// Many processes of two users open one file at once with conflicting share modes and keep
// what they got until every one has tried: those who got in are compatible with each other, and
// each one refused conflicts with somebody who got in. Round after round.
TEST_F(ShareModes, SimultaneousConflictingOpenersOfTwoUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become two other uids";
  fs::permissions(folder(), fs::perms::all);
  fs::permissions(file_, fs::perms::all);
  struct Mode {
    DWORD access;
    DWORD share;
  };
  const Mode modes[] = {
      {GENERIC_READ, FILE_SHARE_READ},                      // readers together
      {GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ},  // writers together, beside readers
      {GENERIC_READ | GENERIC_WRITE, 0},                    // alone
      {DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  constexpr int kOpeners = 12;
  constexpr int kRounds = 40;
  std::vector<std::unique_ptr<OpenServer>> openers;
  for (int i = 0; i < kOpeners; ++i) {
    openers.push_back(std::make_unique<OpenServer>(i % 2 ? "4243" : "4242", file_));
    ASSERT_TRUE(openers.back()->ready());
  }
  int admitted = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Mode> asked;
    for (int i = 0; i < kOpeners; ++i) {
      asked.push_back(modes[(i * 7 + round * 3 + i / 4) % 4]);
      openers[i]->post(openCommand("hold", asked[i].access, asked[i].share));
    }
    std::vector<bool> in;
    for (int i = 0; i < kOpeners; ++i) {
      const long got = openers[i]->answer();
      ASSERT_TRUE(got == 0 || got == static_cast<long>(ERROR_SHARING_VIOLATION)) << got;
      in.push_back(got == 0);
    }
    int inside = 0;
    for (int i = 0; i < kOpeners; ++i) {
      bool refusedBySomeoneIn = false;
      for (int j = 0; j < kOpeners; ++j) {
        if (i == j || !in[j]) continue;
        const bool conflict =
            windowsConflict(asked[j].access, asked[j].share, asked[i].access, asked[i].share);
        if (in[i]) {
          EXPECT_FALSE(conflict) << "round " << round << ": " << i << " and " << j;
        }
        refusedBySomeoneIn = refusedBySomeoneIn || conflict;
      }
      if (!in[i]) {
        EXPECT_TRUE(refusedBySomeoneIn) << "round " << round << ": " << i;
      }
      inside += in[i];
    }
    EXPECT_GT(inside, 0);
    admitted += inside;
    for (auto& o : openers) o->post("close");
    for (auto& o : openers) ASSERT_EQ(o->answer(), 0);
  }
  std::printf("[ figures ] %d rounds of %d openers of two uids: %d admitted, none in conflict\n",
              kRounds, kOpeners, admitted);
}

TEST_F(ShareModes, OpenersWithoutDataAccessNeitherConflictNorDeny) {
  Child holder({"open-hold", file_.string(), "rw", "-"});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_EQ(tryOpen(file_, 0, 0), 0u);
  EXPECT_EQ(tryOpen(file_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE),
            ERROR_SHARING_VIOLATION);
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(ShareModes, HandlesOfOneProcessConflictToo) {
  HANDLE first = CreateFileA(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(tryOpen(file_, GENERIC_READ, FILE_SHARE_READ), ERROR_SHARING_VIOLATION);
  CloseHandle(first);
  EXPECT_EQ(tryOpen(file_, GENERIC_READ, FILE_SHARE_READ), 0u);
}

// Handles of one process with one mode that does not conflict with itself share one
// registration: it keeps conflicting openers out until the last of them closes, and one handle
// given away (its descriptors released, as for the broker) takes a registration of its own.
TEST_F(ShareModes, HandlesOfOneModeShareTheirRegistrationUntilTheLast) {
  std::vector<HANDLE> mine;
  for (int i = 0; i < 3; ++i) {
    mine.push_back(CreateFileA(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr));
    ASSERT_NE(mine.back(), INVALID_HANDLE_VALUE);
  }
  const auto writerGetsIn = [&] { return runChild({"open-try", file_.string(), "w", "rw"}); };
  const int refused = static_cast<int>(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(writerGetsIn(), refused);
  CloseHandle(mine[0]);
  EXPECT_EQ(writerGetsIn(), refused);
  int fd = -1;
  int shareFd = -1;
  DWORD access = 0;
  ASSERT_TRUE(win32::detail::releaseFileHandle(mine[1], fd, access, shareFd));
  ASSERT_GE(shareFd, 0);
  CloseHandle(mine[2]);
  EXPECT_EQ(writerGetsIn(), refused);  // the released handle's own registration
  close(shareFd);
  close(fd);
  EXPECT_EQ(writerGetsIn(), 0);
}

TEST_F(ShareModes, ConflictingCreateAlwaysLeavesTheContent) {
  Child holder({"open-hold", file_.string(), "r", "r"});
  ASSERT_TRUE(holder.waitReady());
  HANDLE h = CreateFileA(file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                         nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(readBytes(file_), (std::vector<std::uint8_t>{1, 2, 3}));
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(ShareModes, KilledHolderFreesItsLocks) {
  Child holder({"open-hold", file_.string(), "rw", "-"});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_EQ(tryOpen(file_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
            ERROR_SHARING_VIOLATION);
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_EQ(tryOpen(file_, GENERIC_READ | GENERIC_WRITE, 0), 0u);
}

TEST_F(ShareModes, CompanionFileStaysWhileItsFileIsThere) {
  Child holder({"open-hold", file_.string(), "r", "rw"});
  ASSERT_TRUE(holder.waitReady());
  const fs::path companion = companionOf(file_);
  EXPECT_TRUE(fs::is_regular_file(companion));
  HANDLE mine = CreateFileA(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(fs::exists(companion));  // still held here
  CloseHandle(mine);
  // Kept for the next opener, in this process or another.
  EXPECT_TRUE(fs::exists(companion));
  EXPECT_EQ(tryOpen(file_, GENERIC_READ, FILE_SHARE_READ), 0u);
  win32::detail::releaseParkedCompanions();
  EXPECT_TRUE(fs::exists(companion));
  // A deletion takes it along.
  EXPECT_TRUE(DeleteFileA(file_.c_str()));
  EXPECT_FALSE(fs::exists(companion));
}

// A process that ended leaves the companion for the next one; a companion whose file was
// removed (here from outside the layer) goes with the file's last handle.
TEST_F(ShareModes, KeptCompanionGoesOnceItsFileIsGone) {
  Child first({"open-hold", file_.string(), "r", "rw"});
  ASSERT_TRUE(first.waitReady());
  const fs::path companion = companionOf(file_);
  first.send("close");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(fs::is_regular_file(companion));

  Child second({"open-hold", file_.string(), "r", "rwd"});
  ASSERT_TRUE(second.waitReady());
  fs::remove(file_);
  EXPECT_TRUE(fs::exists(companion));  // still held
  second.send("close");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_FALSE(fs::exists(companion));
}

// A companion removed behind the layer's back (an operator clearing the folder) is not used
// any longer by a process that kept it: its next holder still meets other processes.
TEST_F(ShareModes, CompanionRemovedFromOutsideIsReplaced) {
  ASSERT_EQ(tryOpen(file_, GENERIC_READ, 0), 0u);  // this process now keeps the companion
  const fs::path companion = companionOf(file_);
  ASSERT_TRUE(fs::exists(companion));
  fs::remove(companion);
  HANDLE mine = CreateFileA(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  EXPECT_EQ(runChild({"open-try", file_.string(), "r", "rw"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  CloseHandle(mine);

  // Nor by a deletion here, while another process holds the file without sharing deletion.
  fs::remove(companion);
  Child holder({"open-hold", file_.string(), "r", "rw"});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_FALSE(DeleteFileA(file_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(file_));
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(ShareModes, PlantedLinkInTheLockFolderIsNotFollowed) {
  const fs::path victim = path("victim");
  writeBytes(victim, {9, 9});
  fs::create_directories(lockFolder());
  const fs::path companion = companionOf(file_);
  fs::create_symlink(victim, companion);

  HANDLE h = CreateFileA(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    // The link was ours to remove, so it went and a real companion took its place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(companion)));
    // Nothing locks the victim.
    const int fd = open(victim.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_UNLCK);
    close(fd);
    CloseHandle(h);
  } else {
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(readBytes(victim), (std::vector<std::uint8_t>{9, 9}));
}

TEST_F(ShareModes, DeleteAndRenameNeedShareDelete) {
  const fs::path moved = path("moved.bin");
  {
    Child holder({"open-hold", file_.string(), "r", "rw"});
    ASSERT_TRUE(holder.waitReady());
    EXPECT_FALSE(DeleteFileA(file_.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileA(file_.c_str(), moved.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Replacing the held file is a deletion of it too.
    writeBytes(moved, {7});
    EXPECT_FALSE(MoveFileExA(moved.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(fs::exists(file_));
    holder.send("close");
    EXPECT_EQ(holder.wait(), 0);
    fs::remove(moved);
  }
  Child holder({"open-hold", file_.string(), "r", "rwd"});
  ASSERT_TRUE(holder.waitReady());
  EXPECT_TRUE(MoveFileA(file_.c_str(), moved.c_str()));
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
  EXPECT_FALSE(fs::exists(moved));
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(ShareModes, CopyHonoursHoldersAndRefusesItself) {
  Child holder({"open-hold", file_.string(), "w", "w"});  // a writer that denies readers
  ASSERT_TRUE(holder.waitReady());
  EXPECT_FALSE(CopyFileA(file_.c_str(), path("copy").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(CopyFileA(file_.c_str(), file_.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(readBytes(file_), (std::vector<std::uint8_t>{1, 2, 3}));
}

// An opener that denies deletion holds the file that its path names, even while other
// processes delete the path, move it away and move other files over it as fast as they can:
// a removal that slips in between the open and the share check is seen (the open starts
// over), and a removal that looked at the path before another file took its place looks again.
TEST_F(ShareModes, OpenerDenyingDeleteKeepsItsNameAgainstRemovers) {
  Child remover({"remove-loop", file_.string(), path("aside").string()});
  Child replacer({"replace-loop", file_.string(), path("temp").string()});
  ASSERT_TRUE(remover.waitReady());
  ASSERT_TRUE(replacer.waitReady());
  const int lost =
      runChild({"deny-delete-opens", file_.string(), "10000"}, std::chrono::seconds(90));
  remover.send("stop");
  replacer.send("stop");
  EXPECT_EQ(remover.wait(), 0);
  EXPECT_EQ(replacer.wait(), 0);
  EXPECT_EQ(lost, 0);
}

// A file that CREATE_NEW makes is its maker's: another process that opens it the moment it
// appears cannot come in first and leave the maker refused with a file it made.
TEST_F(ShareModes, CreateNewIsNotOvertakenByAnOpener) {
  Child opener({"open-loop", file_.string()});
  ASSERT_TRUE(opener.waitReady());
  const int refused =
      runChild({"create-new-loop", file_.string(), "10000"}, std::chrono::seconds(90));
  opener.send("stop");
  EXPECT_EQ(opener.wait(), 0);
  EXPECT_EQ(refused, 0);
}

// Exclusive opens from several processes at once: if two ever got in together, increments of
// the counter in the file would be lost. Also races closers removing the companion file
// against openers that just opened it.
TEST_F(ShareModes, ExclusiveOpensExcludeEachOtherUnderContention) {
  writeBytes(file_, {'0'});
  constexpr int kChildren = 4;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<Child>(std::vector<std::string>{
        "exclusive-increments", file_.string(), "300", path("count" + std::to_string(i))}));
  }
  long total = 0;
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_TRUE(children[i]->waitReady());
  }
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(children[i]->wait(std::chrono::seconds(60)), 0);
    std::ifstream in(path("count" + std::to_string(i)));
    long done = 0;
    in >> done;
    total += done;
  }
  // One child may lose every round on a loaded machine; together they must get in.
  EXPECT_GT(total, 0);
  const auto bytes = readBytes(file_);
  EXPECT_EQ(std::stol(std::string(bytes.begin(), bytes.end())), total);
  // The closers left one companion, and no closer removed it under an opener: none refused
  // the next one for good.
  const fs::path companion = companionOf(file_);
  EXPECT_TRUE(fs::is_regular_file(companion));
  EXPECT_EQ(tryOpen(file_, GENERIC_READ | GENERIC_WRITE, 0), 0u);
  EXPECT_TRUE(DeleteFileA(file_.c_str()));
  EXPECT_FALSE(fs::exists(companion));
}

// Companions that outlived their files (deleted without the layer) are listed with no holder
// and cleaned; one that somebody holds or keeps is listed as held and stays.
TEST_F(ShareModes, CompanionsNobodyHoldsAreListedAndCleaned) {
  const fs::path gone = path("gone.bin");
  writeBytes(gone, {1});
  HANDLE h =
      CreateFileA(gone.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const fs::path left = companionOf(gone);
  win32::detail::releaseParkedCompanions();  // as at exit
  fs::remove(gone);                          // without the layer
  ASSERT_TRUE(fs::exists(left));
  Child holder({"open-hold", file_.string(), "r", "r"});
  ASSERT_TRUE(holder.waitReady());
  const auto listed = [](const fs::path& companion) -> long {
    for (const QelObjectInfo& o : qelListObjects()) {
      if (o.kind == "companion" && o.name == "locks/" + companion.filename().string()) {
        return o.holders;
      }
    }
    return -1;
  };
  EXPECT_EQ(listed(left), 0);
  EXPECT_EQ(listed(companionOf(file_)), 1);
  qelCleanObjects();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(companionOf(file_)));
  EXPECT_EQ(tryOpen(file_, GENERIC_WRITE, FILE_SHARE_READ), ERROR_SHARING_VIOLATION);
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
}

// The layer sweeps old companions nobody holds as new ones are made, a few entries each time:
// the folder stays proportional to the files in use, and a held or recent one stays.
TEST_F(ShareModes, OldCompanionsNobodyHoldsAreSweptAsNewOnesAreMade) {
  fs::create_directories(lockFolder());
  std::vector<fs::path> stale;
  for (int i = 0; i < 48; ++i) {
    stale.push_back(lockFolder() / ("share-ffff-" + std::to_string(0x7000 + i)));
    writeBytes(stale.back(), {});
    fs::last_write_time(stale.back(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  const fs::path recent = lockFolder() / "share-ffff-7fff";
  writeBytes(recent, {});
  Child holder({"open-hold", file_.string(), "r", "rw"});
  ASSERT_TRUE(holder.waitReady());
  fs::last_write_time(companionOf(file_),
                      fs::file_time_type::clock::now() - std::chrono::minutes(5));
  const auto left = [&] {
    int n = 0;
    for (const fs::path& p : stale) n += fs::exists(p);
    return n;
  };
  int previous = left();
  int files = 0;
  for (; left() > 0 && files < 64; ++files) {
    const fs::path fresh = path("fresh" + std::to_string(files));
    writeBytes(fresh, {1});
    ASSERT_EQ(tryOpen(fresh, GENERIC_READ, FILE_SHARE_READ), 0u);
    EXPECT_LE(previous - left(), 16) << "one new companion looked at more than a few entries";
    previous = left();
    DeleteFileA(fresh.c_str());
  }
  std::printf("[ figures ] 48 old companions swept by %d new ones\n", files);
  EXPECT_EQ(left(), 0);
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(companionOf(file_)));
  EXPECT_EQ(tryOpen(file_, GENERIC_WRITE, 0), ERROR_SHARING_VIOLATION);
  holder.send("close");
  EXPECT_EQ(holder.wait(), 0);
  fs::remove(recent);
}

// Exclusive openers in several processes while another process cleans the lock folder over
// and over: an opener whose companion goes while it opens starts again with a new one, and
// no two ever get in together (no increment is lost).
TEST_F(ShareModes, OpenersWhoseCompanionIsSweptStartAgain) {
  writeBytes(file_, {'0'});
  Child cleaner({"clean-loop"});
  ASSERT_TRUE(cleaner.waitReady());
  constexpr int kChildren = 3;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<Child>(std::vector<std::string>{
        "exclusive-increments", file_.string(), "300", path("count" + std::to_string(i))}));
  }
  long total = 0;
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(children[i]->waitReady());
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(children[i]->wait(std::chrono::seconds(60)), 0);
    std::ifstream in(path("count" + std::to_string(i)));
    long done = 0;
    in >> done;
    total += done;
  }
  cleaner.send("stop");
  EXPECT_EQ(cleaner.wait(), 0);
  EXPECT_GT(total, 0);
  const auto bytes = readBytes(file_);
  EXPECT_EQ(std::stol(std::string(bytes.begin(), bytes.end())), total);
  std::printf("[ figures ] %ld exclusive opens against a cleaner, none lost\n", total);
}

// Another user's openers use the companion that root made (its mode is not narrowed by the
// umask), and an unreadable file is refused with ERROR_ACCESS_DENIED.
TEST_F(ShareModes, OpenersOfAnotherUserShareTheCompanion) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  fs::permissions(file_, fs::perms::all);
  const mode_t old = umask(077);
  HANDLE mine = CreateFileA(file_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  umask(old);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  EXPECT_EQ(runChild({"open-try-as-nobody", file_.string(), "r", "rw"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  CloseHandle(mine);
  EXPECT_EQ(runChild({"open-try-as-nobody", file_.string(), "r", "rw"}), 0);

  const fs::path secret = path("secret");
  writeBytes(secret, {1});
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(runChild({"open-try-as-nobody", secret.string(), "r", "rw"}),
            static_cast<int>(ERROR_ACCESS_DENIED));
}

// A link that another user planted, which this opener may not remove, makes the open fail
// rather than lock the file it points at.
TEST_F(ShareModes, ForeignPlantedLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  fs::permissions(file_, fs::perms::all);
  const fs::path victim = path("victim");
  writeBytes(victim, {9, 9});
  fs::permissions(victim, fs::perms::all);
  fs::create_directories(lockFolder());
  const fs::path companion = companionOf(file_);
  fs::remove(companion);
  fs::create_symlink(victim, companion);  // owned by root in the sticky folder
  EXPECT_EQ(runChild({"open-try-as-nobody", file_.string(), "r", "rw"}),
            static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(fs::is_symlink(companion));
  EXPECT_EQ(readBytes(victim), (std::vector<std::uint8_t>{9, 9}));
  fs::remove(companion);
}

// Nobody can keep an opener waiting: a foreign process that locks a whole companion file
// makes opens fail after a bounded wait, not hang.
TEST_F(ShareModes, ForeignLockOnTheCompanionFailsWithinBound) {
  fs::create_directories(lockFolder());
  const fs::path companion = companionOf(file_);
  const int fd = open(companion.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  struct flock all {};
  all.l_type = F_WRLCK;
  all.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &all), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tryOpen(file_, GENERIC_READ, FILE_SHARE_READ), ERROR_SHARING_VIOLATION);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(20));
  close(fd);
  EXPECT_EQ(tryOpen(file_, GENERIC_READ, FILE_SHARE_READ), 0u);
}

// A link planted in place of the lock folder is not followed: opens fail, nothing is made
// where it points.
TEST_F(ShareModes, PlantedLinkInPlaceOfTheLockFolderIsRefused) {
  (void)win32::detail::objectDir();  // this process keeps its own folder
  const fs::path objects = path("objects");
  const fs::path elsewhere = path("elsewhere");
  fs::create_directories(objects);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, objects / "locks");
  const std::string saved = win32::detail::objectDir();
  setenv("QEL_OBJECT_DIR", objects.c_str(), 1);
  Child child({"open-try", file_.string(), "r", "r"});
  setenv("QEL_OBJECT_DIR", saved.c_str(), 1);
  EXPECT_EQ(child.wait(), 255);  // ERROR_CANTOPEN, past what an exit status holds
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace qel::test
