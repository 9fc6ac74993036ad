// The stdio wrapper: codes and texts of each operation, borrowed streams and large files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/stdiofile.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

class StdIoTest : public qel::test::TempFolderTest {
 protected:
  // Writes the content as raw bytes, without a terminator, and returns the full path, which the
  // tests also look for in the messages.
  std::string file(const std::string& name, const std::string& content) {
    qel::test::writeBytes(path(name), std::vector<std::uint8_t>(content.begin(), content.end()));
    return path(name).string();
  }
};

using qel::test::thrown;

using qel::test::endsWith;

TEST_F(StdIoTest, OpenedFilesReadSeekAndTell) {
  const std::string name = file("text.bin", "hello world");
  QelStdIo io(name.c_str(), "rb");
  char buffer[32] = {};
  EXPECT_EQ(io.read(buffer, 5), 5u);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(io.tell(), 5);
  // Seeking to the end makes the position equal the size, so the two ways of getting 11 check each
  // other.
  io.seek(0, SEEK_END);
  EXPECT_EQ(io.tell(), io.size());
  EXPECT_EQ(io.size(), 11);
  // At the end: 0 without an error, the indicator set until rewind.
  EXPECT_EQ(io.read(buffer, 4), 0u);
  EXPECT_NE(io.eof(), 0);
  io.rewind();
  EXPECT_EQ(io.eof(), 0);
  EXPECT_EQ(io.tell(), 0);
  // The wrapper converts to the stream it holds, for use with plain stdio calls.
  EXPECT_NE(static_cast<std::FILE*>(io), nullptr);
}

TEST_F(StdIoTest, EachOperationThrowsItsCode) {
  const std::string missing = path("missing.bin").string();
  // thrown gives back the code and the text of the exception. An open failure names the path,
  // followed by the system's text for errno.
  const auto open = thrown([&] { QelStdIo(missing.c_str(), "rb"); });
  EXPECT_EQ(open.first, 22);
  EXPECT_TRUE(endsWith(open.second, missing + ": " + std::strerror(ENOENT))) << open.second;

  // A null stream is refused in the constructor, with a code of its own, before any operation can
  // use it.
  const auto null = thrown([] { QelStdIo(static_cast<std::FILE*>(nullptr), false); });
  EXPECT_EQ(null.first, 9);

  const std::string name = file("codes.bin", "abc");
  QelStdIo reader(name.c_str(), "rb");
  // A position before the start is invalid, so the C library sets EINVAL.
  const auto seek = thrown([&] { reader.seek(-1, SEEK_SET); });
  EXPECT_EQ(seek.first, 21);
  EXPECT_TRUE(endsWith(seek.second, name + ": " + std::strerror(EINVAL))) << seek.second;
  // The stream was opened for reading only, so the C library refuses the write with EBADF.
  const auto write = thrown([&] { reader.write("x", 1); });
  EXPECT_EQ(write.first, 20);
  EXPECT_TRUE(endsWith(write.second, name + ": " + std::strerror(EBADF))) << write.second;

  QelStdIo writer(path("out.bin").c_str(), "wb");
  char byte = 0;
  const auto read = thrown([&] { writer.read(&byte, 1); });
  EXPECT_EQ(read.first, 19);

  // A stream without a descriptor has no size; a borrowed stream's message has no name.
  char memory[8] = "1234567";
  // The length 7 leaves out the terminator of the array. A stream from fmemopen has no file
  // descriptor, which is what makes size fail below.
  std::FILE* inMemory = fmemopen(memory, 7, "rb");
  ASSERT_NE(inMemory, nullptr);
  {
    QelStdIo borrowed(inMemory, false);
    const auto size = thrown([&] { borrowed.size(); });
    EXPECT_EQ(size.first, 2);
    EXPECT_TRUE(endsWith(size.second, std::string("> - : ") + std::strerror(EBADF))) << size.second;
  }
  // Closed only after the wrapper is gone, as the wrapper does not own a borrowed stream and must
  // not be left holding a closed one.
  std::fclose(inMemory);
}

TEST_F(StdIoTest, BorrowedStreamsComeBackWhereTheyWereAndStayOpen) {
  const std::string name = file("borrowed.bin", "0123456789");
  std::FILE* stream = std::fopen(name.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  std::fseek(stream, 3, SEEK_SET);
  {
    // With true, the position found at construction is put back. Here it goes from 3 to 7 by the
    // read and to 1 by the seek; at the closing brace the copy is destroyed first, then io, and
    // the stream is at 3 again.
    QelStdIo io(stream, true);
    char buffer[4];
    io.read(buffer, 4);
    io.seek(1, SEEK_SET);
    QelStdIo copy(io);  // copies restore too and never close a borrowed stream
  }
  EXPECT_EQ(std::ftell(stream), 3);
  {
    // With false the stream stays where the last operation left it, at 8.
    QelStdIo io(stream, false);
    io.seek(8, SEEK_SET);
  }
  EXPECT_EQ(std::ftell(stream), 8);
  EXPECT_EQ(std::fgetc(stream), '8');  // still open
  std::fclose(stream);
}

TEST_F(StdIoTest, CopiesOfAnOpenedFileShareItUntilTheLastGoes) {
  const std::string name = file("shared.bin", "xyz");
  auto first = std::make_unique<QelStdIo>(name.c_str(), "rb");
  QelStdIo second(*first);
  QelStdIo third(path("other.bin").c_str(), "wb");
  // third already has a file open when it is assigned to, so this covers replacing a held stream
  // and not just filling an empty wrapper.
  third = *first;
  first.reset();
  char buffer[3];
  EXPECT_EQ(second.read(buffer, 3), 3u);
  // The copies share one stream and so one position. second has read all 3 bytes, and without the
  // rewind this read would return 0.
  third.rewind();
  EXPECT_EQ(third.read(buffer, 1), 1u);
}

TEST_F(StdIoTest, PositionsPastTwoGiBAreNotCut) {
  const std::string name = file("sparse.bin", "");
  // 3 GiB is 3221225472, above 2147483647, the largest value a signed 32-bit result can hold.
  const std::int64_t far = 3LL << 30;
  // Growing the file this way writes no data; the new part reads as zeros and on most file systems
  // takes up next to no space.
  fs::resize_file(name, static_cast<std::uintmax_t>(far + 16));
  QelStdIo io(name.c_str(), "rb");
  io.seek(far, SEEK_SET);
  // The first byte starts as 1, so finding 0 there shows that the read really filled the buffer.
  char buffer[16] = {1};
  EXPECT_EQ(io.read(buffer, 16), 16u);
  EXPECT_EQ(buffer[0], 0);
  // A value that does not fit the 32-bit results fails as a 32-bit C library does.
  const auto tell = thrown([&] { io.tell(); });
  EXPECT_EQ(tell.first, 2);
  EXPECT_TRUE(endsWith(tell.second, name + ": " + std::strerror(EOVERFLOW))) << tell.second;
  EXPECT_EQ(thrown([&] { io.size(); }).first, 2);
  // A borrowed stream far out comes back exactly there.
  io.seek(far + 5, SEEK_SET);
  {
    QelStdIo borrowed(static_cast<std::FILE*>(io), true);
    borrowed.rewind();
  }
  // tell cannot report a position this far out, so it is checked by a relative seek: going back by
  // exactly far + 5 ends at 0 only if the borrowed wrapper restored the position to the byte.
  io.seek(-(far + 5), SEEK_CUR);
  EXPECT_EQ(io.tell(), 0);
}

}  // namespace
