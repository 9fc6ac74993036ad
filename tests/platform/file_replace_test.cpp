// Whole-file replacement: a sibling renamed over the name, and the cases that must write in
// place through the handle instead.
#include "src/platform/files/file_replace.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace win32;
using Bytes = std::vector<std::uint8_t>;

ino_t inodeOf(const fs::path& p) {
  struct stat info {};
  stat(p.c_str(), &info);
  return info.st_ino;
}

class FileReplaceTest : public qel::test::TempFolderTest {};

TEST_F(FileReplaceTest, SiblingRenamedOverTheNameOrInPlace) {
  const fs::path file = path("target");
  qel::test::writeBytes(file, {1, 2, 3, 4, 5});
  const ino_t before = inodeOf(file);
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(detail::replaceFileContents(h, "ab", 2, TRUE, FALSE));
  CloseHandle(h);
  EXPECT_EQ(qel::test::readBytes(file), (Bytes{'a', 'b'}));
  EXPECT_NE(inodeOf(file), before);

  // Renamed after the open: the file is replaced under the name it has now.
  h = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  fs::rename(file, path("moved"));
  EXPECT_TRUE(detail::replaceFileContents(h, "xyz", 3, FALSE, FALSE));
  CloseHandle(h);
  EXPECT_EQ(qel::test::readBytes(path("moved")), (Bytes{'x', 'y', 'z'}));
  EXPECT_FALSE(fs::exists(file));

  h = CreateFileA(path("moved").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(detail::replaceFileContents(h, "q", 1, FALSE, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

// A caller who may write the file but not its folder (a handle the broker opened for it) gets
// the file rewritten in place.
TEST_F(FileReplaceTest, FolderTheCallerMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the user nobody";
  const fs::path folder = path("locked");
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  fs::permissions(this->folder(), fs::perms(0755));
  const fs::path file = folder / "shared.bin";
  qel::test::writeBytes(file, {9, 9, 9, 9, 9, 9});
  fs::permissions(file, fs::perms(0666));
  EXPECT_EQ(qel::test::runChild({"replace-as-nobody", file.string(), "new"}), 0);
  EXPECT_EQ(qel::test::readBytes(file), (Bytes{'n', 'e', 'w'}));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
