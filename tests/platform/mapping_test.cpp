// File mappings and named shared memory.
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <qelutils/win32.h>

#include "src/platform/base/settings.h"
#include "src/platform/objects/named_object.h"

#include "support/test_support.h"

namespace {

using namespace win32;
using qel::test::Child;
namespace fs = std::filesystem;

class MappingTest : public qel::test::TempFolderTest {
 protected:
  std::string name(const std::string& suffix) const {
    // Built on the temporary folder's name, so each test works with its own shared memory.
    return "Global\\" + folder().filename().string() + "." + suffix;
  }
  // Opens an existing file and never creates one. Failure gives INVALID_HANDLE_VALUE, not null, so
  // check against that.
  HANDLE openFile(const fs::path& file, DWORD access) {
    return CreateFileA(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
};

TEST_F(MappingTest, SystemInfoGivesThisSystemsPageSize) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  // View offsets must be multiples of the granularity. Here it equals the page size, so a view may
  // start at any page.
  EXPECT_EQ(info.dwAllocationGranularity, info.dwPageSize);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

TEST_F(MappingTest, FileViewsAreAlignedAndBounded) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const DWORD g = info.dwAllocationGranularity;
  // Three full granules and a partial one, so the end of the file does not fall on a boundary.
  // With 4096-byte pages that is 12388 bytes.
  std::vector<std::uint8_t> bytes(3 * g + 100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  qel::test::writeBytes(path("data"), bytes);

  HANDLE file = openFile(path("data"), GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A size of zero means the size of the file.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr) << GetLastError();
  CloseHandle(file);  // the mapping keeps what it needs

  // A length of zero maps everything from the offset to the end: with 4096-byte pages, 4196 bytes
  // from offset 8192.
  auto* view = static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 2 * g, 0));
  ASSERT_NE(view, nullptr) << GetLastError();
  EXPECT_EQ(std::memcmp(view, bytes.data() + 2 * g, g + 100), 0);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The address stopped being a view with the first call, so a second unmapping is refused.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

  // With 4096-byte pages: offset 2048 is not aligned, 101 bytes from 12288 end one byte past the
  // file's 12388, offset 16384 lies beyond it, and a read-only mapping gives no writable view.
  struct Case {
    const char* what;
    DWORD access;
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  } const cases[] = {
      {"unaligned offset", FILE_MAP_READ, g / 2, 10, ERROR_MAPPED_ALIGNMENT},
      {"past the end", FILE_MAP_READ, 3 * g, 101, ERROR_ACCESS_DENIED},
      {"offset at the end", FILE_MAP_READ, 4 * g, 0, ERROR_ACCESS_DENIED},
      {"write on read-only", FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MapViewOfFile(mapping, c.access, 0, c.offset, c.bytes), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  CloseHandle(mapping);
}

TEST_F(MappingTest, WritableMappingWritesTheFileAndGrowsIt) {
  qel::test::writeBytes(path("w"), {1, 2, 3});
  HANDLE file = openFile(path("w"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Asking for more than the file holds extends it: 3 bytes become 8192, which makes view[8191]
  // the last valid byte.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 8192, nullptr);
  ASSERT_NE(mapping, nullptr) << GetLastError();
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[8191] = 0x5A;
  view[0] = 9;
  // The address need not be on a page boundary, but it must lie inside the view; 9000 is past its
  // 8192 bytes.
  EXPECT_TRUE(FlushViewOfFile(view + 100, 10));
  EXPECT_FALSE(FlushViewOfFile(view + 9000, 1));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  const auto bytes = qel::test::readBytes(path("w"));
  ASSERT_EQ(bytes.size(), 8192u);
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(bytes[8191], 0x5A);
}

TEST_F(MappingTest, RefusedFileMappings) {
  qel::test::writeBytes(path("empty"), {});
  qel::test::writeBytes(path("ro"), {1});
  HANDLE empty = openFile(path("empty"), GENERIC_READ | GENERIC_WRITE);
  HANDLE ro = openFile(path("ro"), GENERIC_READ);
  // A size of zero takes the file's own size, which is zero as well, and an empty mapping is not
  // allowed.
  EXPECT_EQ(CreateFileMappingA(empty, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  // A writable mapping needs a handle that was itself opened for writing.
  EXPECT_EQ(CreateFileMappingA(ro, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileMappingA(ro, nullptr, 0x40, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingA(reinterpret_cast<HANDLE>(std::uintptr_t{4000}), nullptr,
                               PAGE_READONLY, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Without a file there is no size to fall back on, so zero is an invalid parameter here.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(empty);
  CloseHandle(ro);
}

TEST_F(MappingTest, NamedSharedMemoryIsSharedBetweenProcesses) {
  const std::string n = name("shm");
  Child first({"map-shared", n, "from the child"});
  ASSERT_TRUE(first.waitReady());
  // The child's line says whether it created or joined the block, followed by the text it found
  // there. Nothing follows "created" because a new block starts out zeroed.
  EXPECT_EQ(first.line(), "created ");

  // Asks for only 100 bytes on purpose, to show that the size given when joining does not shrink
  // the block.
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, n.c_str());
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The existing block keeps its size: all 4096 bytes can be mapped.
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096));
  ASSERT_NE(view, nullptr) << GetLastError();
  EXPECT_STREQ(view, "from the child");
  std::strcpy(view, "from the parent");

  Child second({"map-shared", n, "x"});
  ASSERT_TRUE(second.waitReady());
  // The second child finds the parent's text and then writes its own, which the parent reads
  // through the view it already had.
  EXPECT_EQ(second.line(), "existed from the parent");
  EXPECT_STREQ(view, "x");
  first.send("exit");
  second.send("exit");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);

  // The view alone keeps the block alive after its handle is closed.
  CloseHandle(mapping);
  // Opening by name still works with only the view left. This handle is closed again at once, so
  // the unmapping below removes the last thing that keeps the block and its file.
  HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, n.c_str());
  ASSERT_NE(opened, nullptr);
  CloseHandle(opened);
  UnmapViewOfFile(view);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, n.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(fs::path(detail::objectDir()) / detail::objectFileName(n)));
}

TEST_F(MappingTest, UnnamedMemoryIsPrivateToItsHandle) {
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, nullptr);
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, nullptr);
  ASSERT_TRUE(a && b);
  auto* va = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  // A second view of the same handle shows the same memory, while the view of the other handle
  // must still read zero. The byte tested is the last of the 5000.
  auto* va2 = static_cast<char*>(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 0));
  auto* vb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(va && va2 && vb);
  va[4999] = 'q';
  EXPECT_EQ(va2[4999], 'q');
  EXPECT_EQ(vb[4999], 0);
  for (void* v : {va, va2, vb}) UnmapViewOfFile(v);
  CloseHandle(a);
  CloseHandle(b);
}

}  // namespace
