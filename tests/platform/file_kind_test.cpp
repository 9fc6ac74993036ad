/*
 * Checks how file calls treat things that are not plain files, and what a replacement preserves.
 * The first test opens a regular file, a FIFO and a device and compares the reported types. The
 * second swaps one file's content for another's, then goes through the refusals, reusing the same
 * names, so its steps depend on their order.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

using namespace win32;

class FileKindTest : public qel::test::TempFolderTest {};

TEST_F(FileKindTest, GetFileTypeTellsRegularFilesFromTheRest) {
  const std::string plain = path("plain").string();
  const std::string fifo = path("fifo").string();
  qel::test::writeBytes(plain, {1, 2, 3});
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    DWORD type;
  } cases[] = {{plain, FILE_TYPE_DISK}, {fifo, FILE_TYPE_PIPE}, {"/dev/null", FILE_TYPE_CHAR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Nothing has the FIFO open for writing, so this open must return without waiting for the
    // other end.
    HANDLE h = CreateFileA(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileType(h), c.type);
    CloseHandle(h);
  }
  EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileKindTest, ReplaceFileKeepsModeAndOwnerAndRefusesLinks) {
  const std::string old = path("old").string();
  const std::string fresh = path("fresh").string();
  qel::test::writeBytes(old, {1});
  qel::test::writeBytes(fresh, {2, 2});
  ASSERT_EQ(chmod(old.c_str(), 0640), 0);
  // Giving a file to another user normally needs root, so the owner is changed and compared just
  // in that case; the mode is checked for any user.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(old.c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(ReplaceFileA(old.c_str(), fresh.c_str(), nullptr, 0, nullptr, nullptr))
      << GetLastError();
  struct stat info;
  ASSERT_EQ(stat(old.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permission, set-id
  // and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
  }
  EXPECT_EQ(qel::test::readBytes(old), (std::vector<std::uint8_t>{2, 2}));
  // The replacement is moved, not copied: its old name is gone, which is why the file is written
  // anew below.
  EXPECT_FALSE(std::filesystem::exists(fresh));

  // A link in the replaced name is not replaced: the caller resolves it first.
  const std::string link = path("link").string();
  std::filesystem::create_symlink(old, link);
  qel::test::writeBytes(fresh, {3});
  EXPECT_FALSE(ReplaceFileA(link.c_str(), fresh.c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(
      ReplaceFileA(path("none").string().c_str(), fresh.c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A backup name is refused outright instead of being ignored, so a caller cannot believe that a
  // backup was made.
  EXPECT_FALSE(ReplaceFileA(old.c_str(), fresh.c_str(), "backup", 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Skipping at the end loses nothing: the checks above have already run, and the message records
  // that the owner was not compared.
  if (!root) GTEST_SKIP() << "the owner is kept only where the caller may give files away";
}

}  // namespace
