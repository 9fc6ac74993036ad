// GetFullPathNameW and SetFileAttributes: the calls the facade's broker path leans on.
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace win32;

// Resolves relative, dotted and rooted paths with GetFullPathNameW and compares text, length and
// file part, then checks how the attribute calls map onto permission bits. Expected paths are
// built as narrow strings and widened byte by byte, which is right for ASCII only. The first test
// moves the current folder, which belongs to the whole process, and puts it back at its end.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class FullPath : public TempFolderTest {};

TEST_F(FullPath, JoinsTheCurrentFolderAndFoldsDots) {
  const fs::path saved = fs::current_path();
  fs::current_path(folder());
  const std::string here = folder().string();
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"a", here + "/a"},
      {"./a/./b", here + "/a/b"},
      {"a/../b", here + "/b"},
      {"a/", here + "/a/"},
      {"/x//y/../z", "/x/z"},
      {"/../..", "/"},
      {"..", folder().parent_path().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WCHAR buffer[MAX_PATH];
    WCHAR* filePart = nullptr;
    const DWORD length = GetFullPathNameW(wide(c.name).c_str(), MAX_PATH, buffer, &filePart);
    ASSERT_EQ(length, c.expected.size());
    EXPECT_EQ(std::u16string(buffer), wide(c.expected));
    // A result that ends in a slash names no file, so the file part is null: "a/" ends in "/a/",
    // and "/../.." is just "/". For "a/../b" it points at "b".
    const auto slash = c.expected.rfind('/');
    if (slash + 1 == c.expected.size()) {
      EXPECT_EQ(filePart, nullptr);
    } else {
      EXPECT_EQ(std::u16string(filePart), wide(c.expected.substr(slash + 1)));
    }
  }
  fs::current_path(saved);
}

TEST_F(FullPath, ReportsTheSizeNeededAndBadNames) {
  WCHAR small[4];
  EXPECT_EQ(GetFullPathNameW(u"/abcdef", 4, small, nullptr), 8u);  // terminator included
  EXPECT_EQ(GetFullPathNameW(u"/abc", 4, small, nullptr), 5u);
  // With its terminator "/ab" fills the four places exactly; on success the count leaves the
  // terminator out, hence 3 and not 4.
  EXPECT_EQ(GetFullPathNameW(u"/ab", 4, small, nullptr), 3u);
  EXPECT_EQ(std::u16string(small), u"/ab");
  SetLastError(0);
  EXPECT_EQ(GetFullPathNameW(u"", MAX_PATH, small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(GetFullPathNameW(nullptr, MAX_PATH, small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FullPath, ReadOnlyAttributeIsTheWriteBitsAndLinksAreNotFollowed) {
  writeBytes(path("f"), {1});
  fs::permissions(path("f"), fs::perms(0664));
  ASSERT_TRUE(SetFileAttributesA(path("f").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(fs::status(path("f")).permissions(), fs::perms(0444));
  EXPECT_EQ(GetFileAttributesA(path("f").c_str()), FILE_ATTRIBUTE_READONLY);
  // Clearing read-only sets all three write bits, 0444 to 0666; the 0664 from before is not
  // remembered.
  ASSERT_TRUE(SetFileAttributesW(wide(path("f").string()).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(fs::status(path("f")).permissions(), fs::perms(0666));

  fs::create_symlink(path("f"), path("link"));
  EXPECT_FALSE(SetFileAttributesA(path("link").c_str(), FILE_ATTRIBUTE_READONLY));
  // status() follows the link, so this looks at the target's bits.
  EXPECT_EQ(fs::status(path("f")).permissions(), fs::perms(0666));
  SetLastError(0);
  EXPECT_FALSE(SetFileAttributesA(path("missing").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesA(path("f").c_str(), 0x80000000));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace qel::test
