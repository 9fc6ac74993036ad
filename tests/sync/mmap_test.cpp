// Read-only views, whole-file views and shared memory, in one process and across processes.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/mmap.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Child;

class MmapTest : public qel::test::TempFolderTest {
 protected:
  // A file of `size` bytes whose byte i is i * 7 mod 251.
  std::string patterned(const std::string& name, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    qel::test::writeBytes(path(name), bytes);
    return path(name).string();
  }
  // A sparse file of `size` bytes.
  std::string sparse(const std::string& name, std::uintmax_t size) {
    qel::test::writeBytes(path(name), {});
    fs::resize_file(path(name), size);
    return path(name).string();
  }
  std::string memoryName(const std::string& suffix) const {
    return folder().filename().string() + "." + suffix;
  }
};

static std::uint8_t patternAt(std::size_t i) { return static_cast<std::uint8_t>(i * 7 % 251); }

using qel::test::thrown;

using qel::test::endsWith;

TEST_F(MmapTest, ReadOnlyRangesAreAlignedAndCutAtTheEnd) {
  const std::string file = patterned("range.bin", 100000);
  struct Case {
    std::uint32_t offset, length, size;
  } cases[] = {
      {70000, 10, 10},              // an unaligned start inside the granularity unit
      {0, 0, 100000},               // length 0: to the end
      {99990, 100, 10},             // past the end: cut
      {70000, 0xFFFFFFF0u, 30000},  // a length whose sum with the offset wraps: cut as well
      {100000, 0, 0},               // an offset equal to the size is an empty view
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    QelMmap view(file.c_str(), false, c.offset, c.length);
    EXPECT_EQ(view.size(), c.size);
    EXPECT_EQ(view.offset(), c.offset);
    EXPECT_EQ(view.addr(), view.data());
    if (c.size > 0) {
      EXPECT_EQ(*static_cast<const std::uint8_t*>(view.data()), patternAt(c.offset));
      EXPECT_EQ(view.at(c.size - 1), patternAt(c.offset + c.size - 1));
    }
    const auto out = thrown([&] { view.at(c.size); });
    EXPECT_EQ(out.first, 2);
    EXPECT_TRUE(endsWith(out.second, "QelMmap: access out of range")) << out.second;
  }
  // An empty view at an aligned end of file exists too.
  const std::string aligned = patterned("aligned.bin", 8192);
  QelMmap end(aligned.c_str(), true, 8192, 0);
  EXPECT_EQ(end.size(), 0u);
}

TEST_F(MmapTest, ReadOnlyErrors) {
  const std::string file = patterned("small.bin", 100);
  auto past = thrown([&] { QelMmap(file.c_str(), false, 101, 0); });
  EXPECT_EQ(past.first, 2);
  EXPECT_TRUE(endsWith(past.second, "QelMmap: offset to large: 101 > 100")) << past.second;

  const std::string empty = path("empty.bin").string();
  qel::test::writeBytes(empty, {});
  auto zero = thrown([&] { QelMmap(empty.c_str(), false, 0, 0); });
  EXPECT_EQ(zero.first, 2);
  EXPECT_TRUE(endsWith(zero.second, empty + ": cannnot map a file with a length of zero"));

  const std::string missing = path("missing.bin").string();
  auto open = thrown([&] { QelMmap(missing.c_str(), true, 0, 0); });
  EXPECT_EQ(open.first, 22);
  EXPECT_NE(open.second.find(missing + ": [Win32] "), std::string::npos) << open.second;
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(MmapTest, WidePathsAreConverted) {
  patterned("w\xC3\xA4rme.bin", 5000);
  const std::u16string wide = path("w\xC3\xA4rme.bin").u16string();
  QelMmap view(wide.c_str(), false, 4000, 0);
  EXPECT_EQ(view.size(), 1000u);
  EXPECT_EQ(view.at(0), patternAt(4000));
  {
    QelMmap whole(wide.c_str(), 100, true);
    EXPECT_EQ(whole.size(), 5100u);
  }
  auto missing = thrown([&] { QelMmap(u"/nonexistent/\u00e4", false, 0, 0); });
  EXPECT_EQ(missing.first, 22);
  EXPECT_NE(missing.second.find("/nonexistent/\xC3\xA4: [Win32] "), std::string::npos);
}

TEST_F(MmapTest, WholeFileViewsCutOrGrowTheFile) {
  const std::string file = patterned("whole.bin", 10000);
  {
    QelMmap view(file.c_str(), 4096, false);
    EXPECT_EQ(view.size(), 4096u);
    EXPECT_EQ(view.offset(), 0u);
    EXPECT_EQ(view.at(4095), patternAt(4095));
    static_cast<std::uint8_t*>(view.data())[0] = 0xEE;
  }
  EXPECT_EQ(fs::file_size(file), 4096u);
  {
    QelMmap view(file.c_str(), 10000, true);
    EXPECT_EQ(view.size(), 14096u);
    EXPECT_EQ(view.at(0), 0xEE);
    EXPECT_EQ(view.at(14095), 0);
    static_cast<std::uint8_t*>(view.data())[14095] = 0x55;
  }
  const auto bytes = qel::test::readBytes(file);
  ASSERT_EQ(bytes.size(), 14096u);
  EXPECT_EQ(bytes[14095], 0x55);

  // A missing file is created.
  const std::string fresh = path("fresh.bin").string();
  QelMmap made(fresh.c_str(), 100, true);
  EXPECT_EQ(made.size(), 100u);
  EXPECT_EQ(fs::file_size(fresh), 100u);

  // Size 0 empties the file, and then nothing can be mapped.
  auto zero = thrown([&] { QelMmap(file.c_str(), 0, false); });
  EXPECT_EQ(zero.first, 2);
  EXPECT_NE(zero.second.find(file + ": CreateFileMapping: [Win32] "), std::string::npos)
      << zero.second;
  EXPECT_EQ(fs::file_size(file), 0u);

  // A folder cannot be opened for writing.
  auto folderOpen = thrown([&] { QelMmap(folder().c_str(), 10, false); });
  EXPECT_EQ(folderOpen.first, 18);
}

TEST_F(MmapTest, SizesPastFourGiBThrowBeforeTheFileChanges) {
  // An append whose sum does not fit 32 bits, and a file that does not.
  const std::string near = sparse("near.bin", 0xFFFFF000u);
  auto sum = thrown([&] { QelMmap(near.c_str(), 0x2000, true); });
  EXPECT_EQ(sum.first, 2);
  EXPECT_NE(sum.second.find(near + ": file I/O: [Win32] "), std::string::npos) << sum.second;
  EXPECT_EQ(fs::file_size(near), 0xFFFFF000u);

  const std::string big = sparse("big.bin", 0x100000010ull);
  auto huge = thrown([&] { QelMmap(big.c_str(), 1, true); });
  EXPECT_EQ(huge.first, 2);
  EXPECT_NE(huge.second.find(big + ": GetFileSize: [Win32] "), std::string::npos) << huge.second;
  EXPECT_EQ(fs::file_size(big), 0x100000010ull);

  // Read-only: a range inside a large file maps; "to the end" cannot be told in 32 bits.
  QelMmap inside(big.c_str(), false, 0xFFFFF000u, 16);
  EXPECT_EQ(inside.size(), 16u);
  EXPECT_EQ(inside.at(15), 0);
  EXPECT_EQ(thrown([&] { QelMmap(big.c_str(), false, 0, 0); }).first, 2);
}

// Past the cut the view reads zeros; the bytes the file still holds, also those on the page
// the cut falls in, read as they are.
TEST_F(MmapTest, AFileCutUnderAViewReadsZerosInsteadOfKillingTheProcess) {
  const struct {
    std::uint32_t offset;  // of the view
    std::size_t cut;       // the file's new size
  } cases[] = {{4096, 0}, {0, 5000}, {4096, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " cut to " + std::to_string(c.cut));
    const std::string file = patterned("cut.bin", 65536);
    QelMmap view(file.c_str(), false, c.offset, 0);
    ASSERT_EQ(view.at(100), patternAt(c.offset + 100));
    ASSERT_EQ(qel::test::runChild({"cut-file", file, std::to_string(c.cut)}), 0);
    EXPECT_EQ(view.at(view.size() - 1), 0);  // a lost page: repaired, not SIGBUS
    for (std::size_t at = 0; at < view.size(); ++at) {
      const std::size_t inFile = c.offset + at;
      if (view.at(static_cast<std::uint32_t>(at)) != (inFile < c.cut ? patternAt(inFile) : 0)) {
        ADD_FAILURE() << "byte " << inFile << " of the file reads "
                      << int{view.at(static_cast<std::uint32_t>(at))};
        break;
      }
    }
  }
}

TEST_F(MmapTest, SharedMemoryIsSharedBetweenProcesses) {
  const std::string name = memoryName("shared");
  bool created = false;
  QelMmap mine(4096, name.c_str(), created);
  EXPECT_TRUE(created);
  std::strcpy(static_cast<char*>(mine.data()), "parent");
  Child child({"mmap-shared", name, "4096", "child"});
  ASSERT_TRUE(child.waitReady());
  EXPECT_EQ(child.line(), "existed parent 0");
  EXPECT_STREQ(static_cast<const char*>(mine.data()), "child");
  EXPECT_EQ(mine.at(4095), 'Z');
  child.send("done");
  EXPECT_EQ(child.wait(), 0);

  // Another view in this process sees the same bytes; unnamed memory is private.
  bool again = true;
  QelMmap second(4096, name.c_str(), again);
  EXPECT_FALSE(again);
  EXPECT_STREQ(static_cast<const char*>(second.data()), "child");
  bool privateCreated = false;
  QelMmap unnamed(4096, nullptr, privateCreated);
  EXPECT_TRUE(privateCreated);
  EXPECT_EQ(unnamed.at(0), 0);
}

TEST_F(MmapTest, SharedMemoryFoundShorterIsExtended) {
  const std::string name = memoryName("short");
  bool created = false;
  QelMmap small(4096, name.c_str(), created);
  ASSERT_TRUE(created);
  std::strcpy(static_cast<char*>(small.data()), "small");
  // The child asks for 1 MiB and writes its last byte: no fault, the block grew.
  Child child({"mmap-shared", name, "1048576", "large"});
  ASSERT_TRUE(child.waitReady());
  EXPECT_EQ(child.line(), "existed small 0");
  bool existed = true;
  QelMmap large(1048576, name.c_str(), existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(large.size(), 1048576u);
  EXPECT_EQ(large.at(1048575), 'Z');
  EXPECT_STREQ(static_cast<const char*>(small.data()), "large");
  child.send("done");
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(MmapTest, SharedMemoryStartsAgainOnceNoHolderLives) {
  const std::string name = memoryName("lifetime");
  {
    bool created = false;
    QelMmap first(4096, name.c_str(), created);
    ASSERT_TRUE(created);
    std::strcpy(static_cast<char*>(first.data()), "old");
  }
  bool created = false;
  {
    QelMmap fresh(4096, name.c_str(), created);
    EXPECT_TRUE(created);
    EXPECT_EQ(fresh.at(0), 0);
  }
  // A holder killed while holding leaves the block behind; the next creator renews it.
  Child child({"mmap-shared", name, "4096", "killed"});
  ASSERT_TRUE(child.waitReady());
  EXPECT_EQ(child.line(), "created  0");
  child.kill(SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  QelMmap renewed(4096, name.c_str(), created);
  EXPECT_TRUE(created);
  EXPECT_EQ(renewed.at(0), 0);
  EXPECT_EQ(renewed.at(4095), 0);
}

TEST_F(MmapTest, SharedMemoryErrorsNameTheObject) {
  bool created = false;
  auto zero = thrown([&] { QelMmap(0, "zero", created); });
  EXPECT_EQ(zero.first, 2);
  EXPECT_NE(zero.second.find("Global\\zero: CreateFileMapping: [Win32] "), std::string::npos)
      << zero.second;
}

}  // namespace
