// The table of ranges that survive a cut file: it grows with the views and named objects a
// process holds, and a range far past its first chunk is repaired like the first.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <qelutils/win32.h>

#include "support/test_support.h"

namespace {

using namespace win32;
namespace fs = std::filesystem;

class GuardedRangesTest : public qel::test::TempFolderTest {};

TEST_F(GuardedRangesTest, FiveThousandViewsAliveAtOnceAreAllRepaired) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<std::uint8_t> bytes(2 * page);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
  const fs::path file = path("viewed.bin");
  qel::test::writeBytes(file, bytes);
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(handle);
  ASSERT_NE(mapping, nullptr) << GetLastError();

  std::vector<const volatile std::uint8_t*> views;
  for (int i = 0; i < 5000; ++i) {
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr) << "view " << i << ": " << GetLastError();
    views.push_back(static_cast<const volatile std::uint8_t*>(view));
  }
  ASSERT_EQ(qel::test::runChild({"cut-file", file.string(), "100"}), 0);
  for (const std::size_t at : {views.size() - 1, std::size_t{4096}, std::size_t{0}}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(views[at][page + 1], 0);  // past the cut: zeros, not death by SIGBUS
    EXPECT_EQ(views[at][99], bytes[99]);
  }
  for (const auto* view : views) EXPECT_TRUE(UnmapViewOfFile(const_cast<std::uint8_t*>(view)));
  CloseHandle(mapping);
}

// Each named object holds one range: with the descriptor limit raised as far as it goes,
// making objects stops at the descriptors, not at the table.
TEST_F(GuardedRangesTest, NamedMutexesUpToTheDescriptorLimit) {
  qel::test::Child child({"many-mutexes", "Global\\" + folder().filename().string() + ".lock"});
  ASSERT_TRUE(child.waitReady(std::chrono::seconds(60)));
  std::istringstream line(child.line());
  unsigned long long limit = 0;
  std::size_t made = 0;
  DWORD error = 0;
  ASSERT_TRUE(line >> limit >> made >> error) << child.line();
  child.send("done");
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES) << made << " made with " << limit << " descriptors";
  EXPECT_GE(made + 64, limit);
  if (limit < 5064) {
    GTEST_SKIP() << "the hard descriptor limit " << limit << " leaves room for " << made
                 << " objects, fewer than 5000";
  }
  EXPECT_GE(made, 5000u);
}

}  // namespace
