// QelString's file members and saving a BER file: stretches read, whole files replaced without
// ever losing the old one, and share modes that hold across processes.
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/asn.h>
#include <qelutils/text.h>
#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::readBytes;
using qel::test::writeBytes;

constexpr std::uint32_t kShareAll = win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return out;
}

QelString asString(const std::vector<std::uint8_t>& bytes) {
  return QelString(bytes.begin(), bytes.end());
}

// The code and text of what `f` threw (0 if nothing).
template <class F>
std::int32_t codeOf(F f, std::string* text = nullptr) {
  const QELExceptionImpl::SilentMode quiet;
  try {
    f();
  } catch (const QELExceptionImpl& e) {
    if (text != nullptr) *text = e.what();
    return e.code();
  }
  return 0;
}

// Only the target is left in the folder: no sibling survives a write, failed or not.
std::size_t filesIn(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

class FileHelpersTest : public qel::test::TempFolderTest {
 protected:
  std::string file(const std::string& name = "data.bin") const { return path(name).string(); }
};

TEST_F(FileHelpersTest, ReadsStretchesCutAtTheEnd) {
  const auto bytes = pattern(100);
  writeBytes(file(), bytes);
  struct Case {
    std::uint32_t offset, length;
    std::size_t from, count;
  };
  for (const Case& c : {Case{0, 256, 0, 100},
                        {0, 0, 0, 100},
                        {10, 20, 10, 20},
                        {90, 0, 90, 10},
                        {90, 50, 90, 10},
                        {100, 0, 0, 0},
                        {150, 10, 0, 0},
                        {0xFFFFFFF0u, 0x20, 0, 0},
                        {1, 0xFFFFFFFFu, 1, 99}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    QelString s = asString({9, 9, 9});
    s.readFromFile(file().c_str(), c.offset, c.length, kShareAll);
    EXPECT_EQ(s, asString(std::vector<std::uint8_t>(bytes.begin() + c.from,
                                                    bytes.begin() + c.from + c.count)));
  }
  std::string text;
  QelString s;
  EXPECT_EQ(codeOf([&] { s.readFromFile(file("missing").c_str(), 0, 0, kShareAll); }, &text), 22);
  EXPECT_NE(text.find(file("missing") + ": [Win32] "), std::string::npos) << text;
}

TEST_F(FileHelpersTest, WritesReplaceTheWholeFileAndKeepItsMode) {
  writeBytes(file(), pattern(5000));
  fs::permissions(file(), fs::perms(0640));
  asString(pattern(10)).writeToFile(file().c_str(), false, 0);
  EXPECT_EQ(readBytes(file()), pattern(10));
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0640));

  QelString().writeToFile(file().c_str(), true, kShareAll);
  EXPECT_EQ(fs::file_size(file()), 0u);
  asString(pattern(300)).writeToFile(file("new.bin").c_str(), true, 0);
  EXPECT_EQ(readBytes(file("new.bin")), pattern(300));
  EXPECT_EQ(filesIn(folder()), 2u);

  // Through a symbolic link the file it names changes; the link stays a link.
  fs::create_symlink(file("new.bin"), file("link"));
  asString(pattern(7)).writeToFile(file("link").c_str(), false, 0);
  EXPECT_TRUE(fs::is_symlink(file("link")));
  EXPECT_EQ(readBytes(file("new.bin")), pattern(7));

  const std::vector<std::uint8_t> ber = {0x30, 0x80, 0x00, 0x00};
  QelAsn::writeToFile(file().c_str(), ber.data(), 4);
  EXPECT_EQ(readBytes(file()), ber);
  EXPECT_EQ(codeOf([&] { QelAsn::writeToFile(file("no/such/x").c_str(), ber.data(), 4); }), 22);
  EXPECT_EQ(codeOf([&] { asString(ber).writeToFile(folder().string().c_str(), false, 0); }), 22);
}

// A write that the file-size limit cuts short fails with code 20 and leaves the old file.
TEST_F(FileHelpersTest, FailedWriteLeavesTheOldFileWhole) {
  const auto old = pattern(3000);
  writeBytes(file(), old);
  EXPECT_EQ(qel::test::runChild({"write-limited", file(), "4096", "10000"}), 20);
  EXPECT_EQ(readBytes(file()), old);
  EXPECT_EQ(qel::test::runChild({"write-limited", file(), "4096", "10000", "ber"}), 20);
  EXPECT_EQ(readBytes(file()), old);
  EXPECT_EQ(filesIn(folder()), 1u);
  // A file that the failed write would have made is not left behind.
  EXPECT_EQ(qel::test::runChild({"write-limited", file("fresh"), "4096", "10000"}), 20);
  EXPECT_FALSE(fs::exists(file("fresh")));
  EXPECT_EQ(qel::test::runChild({"write-limited", file(), "4096", "100"}), 0);
  EXPECT_EQ(fs::file_size(file()), 100u);
}

// A rename replaces the file only where every reader keeps the same file: its one link, an
// owner and group the sibling can take, a folder that lets the caller replace the name.
// Elsewhere the bytes go in place, so no link is split, no file changes hands and no setuid or
// setgid bit reaches a file of another owner.
TEST_F(FileHelpersTest, RenamesOnlyWhereEveryReaderKeepsTheSameFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another uid";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode, folderMode;
    const char* writer;  // a uid, or nullptr for root
    bool secondLink, ber, renamed;
  };
  const Case cases[] = {
      {"two hard links", 0, 0, 0644, 0755, nullptr, true, false, false},
      {"two hard links, saved as BER", 0, 0, 0644, 0755, nullptr, true, true, false},
      {"a writer who does not own it", 0, 0, 06666, 0777, "4242", false, false, false},
      {"its owner, not of its group", 4242, 0, 0666, 0777, "4242", false, false, false},
      {"root's 0666 file in a sticky folder", 0, 0, 0666, 01777, "4242", false, true, false},
      {"its owner in a sticky folder", 4242, 4242, 0640, 01777, "4242", false, false, true},
      {"root for another owner, setuid kept", 4242, 4242, 04755, 0755, nullptr, false, true, true},
  };
  fs::permissions(folder(), fs::perms(0755));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = path("case" + std::to_string(index++));
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), c.folderMode), 0);
    const fs::path target = dir / "data.bin";
    writeBytes(target, pattern(40));
    ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    if (c.secondLink) fs::create_hard_link(target, dir / "other.bin");
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    const std::string text = "new bytes";
    std::vector<std::string> args = {"write-string", target.string(), text};
    if (c.ber) args.emplace_back("ber");
    if (c.writer != nullptr) args.insert(args.begin(), {"as-uid", c.writer});
    ASSERT_EQ(qel::test::runChild(args), 0);

    const std::vector<std::uint8_t> expected(text.begin(), text.end());
    EXPECT_EQ(readBytes(target), expected);
    if (c.secondLink) {
      EXPECT_EQ(readBytes(dir / "other.bin"), expected);
    }
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.renamed);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    // Written in place by another user, the system may drop setuid and setgid; never gain them.
    if (c.renamed) {
      EXPECT_EQ(after.st_mode & 07777, c.mode);
    }
    EXPECT_EQ(after.st_mode & 0777, c.mode & 0777);
    EXPECT_EQ(filesIn(dir), c.secondLink ? 2u : 1u);
  }
}

// Share modes are those of the caller's open, against holders in other processes.
TEST_F(FileHelpersTest, ShareConflictsAreOpenFailures) {
  const auto old = pattern(64);
  writeBytes(file(), old);
  {
    qel::test::Child holder({"open-hold", file(), "r", "r"});
    ASSERT_TRUE(holder.waitReady());
    std::string text;
    EXPECT_EQ(
        codeOf([&] { asString(pattern(8)).writeToFile(file().c_str(), false, kShareAll); }, &text),
        22);
    win32::SetLastError(win32::ERROR_SHARING_VIOLATION);
    EXPECT_NE(text.find(QELExceptionImpl::Win32ErrorString(file())), std::string::npos) << text;
    EXPECT_EQ(readBytes(file()), old);
    // Readers that let others read get in; one that denies reading does not.
    QelString s;
    s.readFromFile(file().c_str(), 0, 0, win32::FILE_SHARE_READ);
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(codeOf([&] { s.readFromFile(file().c_str(), 0, 0, 0); }), 22);
    holder.send("done");
    EXPECT_EQ(holder.wait(), 0);
  }
  {
    qel::test::Child holder({"open-hold", file(), "rw", "rw"});
    ASSERT_TRUE(holder.waitReady());
    // Saving a BER file shares nothing.
    EXPECT_EQ(codeOf([&] { QelAsn::writeToFile(file().c_str(), "x", 1); }), 22);
    asString(pattern(8)).writeToFile(file().c_str(), false, kShareAll);
    EXPECT_EQ(readBytes(file()), pattern(8));
    holder.send("done");
    EXPECT_EQ(holder.wait(), 0);
  }
}

}  // namespace
