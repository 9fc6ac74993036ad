// File calls in one process: dispositions, reads, writes, positions and calls on paths, with
// their results and last-error codes.
#include "src/platform/files/files.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <qelutils/win32.h>

#include "support/test_support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using namespace win32;
using Bytes = std::vector<std::uint8_t>;

class Files : public TempFolderTest {};

// Opens with a disposition; the handle (or INVALID_HANDLE_VALUE) and the last error after it.
struct Opened {
  // Whoever calls openAs closes this handle when it is valid.
  HANDLE handle;
  // Taken straight after the open, before another call can overwrite it.
  DWORD error;
};
Opened openAs(const fs::path& file, DWORD disposition, DWORD access = GENERIC_READ | GENERIC_WRITE,
              DWORD share = FILE_SHARE_READ) {
  // A marker that no case expects: if a successful open left the last error untouched, 12345 would
  // show up where ERROR_SUCCESS is wanted.
  SetLastError(12345);
  HANDLE h = CreateFileA(file.c_str(), access, share, nullptr, disposition, 0, nullptr);
  return {h, GetLastError()};
}

// Each row gets a file of its own, three bytes long or absent. For example, CREATE_ALWAYS on an
// existing file must return a handle, report ERROR_ALREADY_EXISTS and leave size 0, while
// OPEN_ALWAYS reports the same code but keeps the 3 bytes.
TEST_F(Files, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    DWORD disposition;
    bool exists;
    // Not a sign of failure by itself: the two "always" dispositions succeed with
    // ERROR_ALREADY_EXISTS when the file was there.
    DWORD error;     // last error after the call
    bool opens;      // a handle came back
    long sizeAfter;  // -1: no file afterwards
  };
  const Case cases[] = {
      {CREATE_NEW, true, ERROR_FILE_EXISTS, false, 3},
      {CREATE_NEW, false, ERROR_SUCCESS, true, 0},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, 0},
      {CREATE_ALWAYS, false, ERROR_SUCCESS, true, 0},
      {OPEN_EXISTING, true, ERROR_SUCCESS, true, 3},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, -1},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, 3},
      {OPEN_ALWAYS, false, ERROR_SUCCESS, true, 0},
      {TRUNCATE_EXISTING, true, ERROR_SUCCESS, true, 0},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives a new name per row, so no row sees what an earlier one left behind.
    const fs::path file = path("f" + std::to_string(n++));
    if (c.exists) writeBytes(file, {1, 2, 3});
    const Opened o = openAs(file, c.disposition);
    SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    EXPECT_EQ(o.handle != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(o.error, c.error);
    if (o.handle != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(o.handle));
    }
    if (c.sizeAfter < 0) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(static_cast<long>(fs::file_size(file)), c.sizeAfter);
    }
  }
}

// Each row breaks one thing in an otherwise plausible open. A missing or unusable parent and an
// empty path give ERROR_PATH_NOT_FOUND, a folder gives ERROR_ACCESS_DENIED, and arguments that
// make no sense give ERROR_INVALID_PARAMETER.
TEST_F(Files, OpenFailuresAndTheirCodes) {
  fs::create_directory(path("folder"));
  writeBytes(path("plain"), {1});
  struct Case {
    const char* what;
    std::string file;
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD error;
  };
  const DWORD rw = GENERIC_READ | GENERIC_WRITE;
  const Case cases[] = {
      {"missing folder", path("no/such").string(), GENERIC_READ, 0, OPEN_EXISTING,
       ERROR_PATH_NOT_FOUND},
      {"missing folder, creating", path("no/such").string(), rw, 0, CREATE_NEW,
       ERROR_PATH_NOT_FOUND},
      {"a file as a folder", path("plain/x").string(), GENERIC_READ, 0, OPEN_EXISTING,
       ERROR_PATH_NOT_FOUND},
      {"folder for reading", path("folder").string(), GENERIC_READ, 0, OPEN_EXISTING,
       ERROR_ACCESS_DENIED},
      {"folder for writing", path("folder").string(), rw, 0, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {"empty path", "", GENERIC_READ, 0, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"disposition 0", path("plain").string(), GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER},
      {"disposition 6", path("plain").string(), GENERIC_READ, 0, 6, ERROR_INVALID_PARAMETER},
      {"truncating without write access", path("plain").string(), GENERIC_READ, 0,
       TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"unknown share bit", path("plain").string(), GENERIC_READ, 0x10, OPEN_EXISTING,
       ERROR_INVALID_PARAMETER},
      {"unknown access bit", path("plain").string(), 0x1, 0, OPEN_EXISTING,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that a code left by the previous failure cannot pass for this
    // one's.
    SetLastError(0);
    HANDLE h = CreateFileA(c.file.c_str(), c.access, c.share, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Several rows named this file, one of them asking for truncation; a refusal must come before
  // the file is touched.
  EXPECT_EQ(readBytes(path("plain")), Bytes{1});
}

TEST_F(Files, PermissionDeniedForAnUnprivilegedOpener) {
  // Root passes the permission check, so the open below would succeed and prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root may open any file";
  writeBytes(path("private"), {1});
  fs::permissions(path("private"), fs::perms::none);
  const Opened o = openAs(path("private"), OPEN_EXISTING, GENERIC_READ);
  EXPECT_EQ(o.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(o.error, ERROR_ACCESS_DENIED);
}

// A FIFO's open does not wait for its other end, which may never come.
TEST_F(Files, OpeningAFifoDoesNotWait) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The open runs in a child with ten seconds allowed, so one that waited for a writer would fail
  // the test instead of hanging it.
  EXPECT_EQ(runChild({"open-fifo", path("fifo").string()}, std::chrono::seconds(10)), 0);
}

// One handle is carried through the whole test, and each step starts from the position and size
// the last one left. The file grows to 6 bytes, is stretched past 4 GiB and is cut back to 3.
TEST_F(Files, ReadWriteAndTheFilePointer) {
  const Opened o = openAs(path("data"), CREATE_NEW);
  ASSERT_NE(o.handle, INVALID_HANDLE_VALUE);
  HANDLE h = o.handle;
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "abcdef", 6, &done, nullptr));
  EXPECT_EQ(done, 6u);
  // The write left the pointer at 6, so moving by -4 gives 2, and the read that follows returns
  // the four bytes from there although eight were asked for.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), 2u);
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "cdef");
  // At the end: success with nothing read.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);

  // Before the start: refused, the pointer stays.
  EXPECT_EQ(SetFilePointer(h, -7, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER at{};
  EXPECT_FALSE(SetFilePointerEx(h, LARGE_INTEGER{-1}, &at, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // Moving by zero from the current position is how the pointer is read. It still being 6 shows
  // that neither refused move shifted it.
  ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{0}, &at, FILE_CURRENT));
  EXPECT_EQ(at.QuadPart, 6);
  // The move methods run from 0 to 2, so 3 is the first invalid one.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Past 4 GiB with the high part; the size follows SetEndOfFile there (a sparse file).
  LONG high = 1;
  // The high part counts units of 4 GiB, so 1 and 16 mean position 4294967296 + 16. The call
  // returns the low half and writes the high half back through the pointer.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, so with a high part the
  // last error is what tells success from failure and must be reset.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD sizeHigh = 0;
  // The size comes back in the same two halves: 16 as the result and 1 through the argument.
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 16u);
  EXPECT_EQ(sizeHigh, 1u);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, (LONGLONG{1} << 32) + 16);
  // Without a high part, a position past 32 bits cannot be given back: refused.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // The end is at 4 GiB + 16; returning just 16 would look like a valid small position.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Cut back at the pointer.
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  // SetEndOfFile works at the pointer, so the move to 3 has to come first.
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(readBytes(path("data")), (Bytes{'a', 'b', 'c'}));
}

// Opens one file twice with different rights, checks that each handle is held to its own, then
// uses the closed handle as a bad one.
TEST_F(Files, CallsCheckTheHandleAndItsAccess) {
  writeBytes(path("data"), {1, 2});
  HANDLE reader =
      openAs(path("data"), OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).handle;
  // Sharing has to fit both ways: the reader, opened first, allows writers, and this open allows
  // readers. Without either flag the second open would be refused.
  HANDLE writer = openAs(path("data"), OPEN_EXISTING, GENERIC_WRITE, FILE_SHARE_READ).handle;
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Starts at a value other than 0, so the check after the refused write shows that the count was
  // really reset.
  DWORD done = 7;
  char buffer[2];
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(writer, buffer, 2, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Overlapped calls are refused for any non-null pointer, so the address of a plain int is enough
  // here.
  int overlapped = 0;
  EXPECT_FALSE(ReadFile(reader, buffer, 2, &done, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The mapping code's view of a file handle.
  DWORD access = 0;
  // Returns the descriptor behind the handle and the access it was opened with, so that a mapping
  // can be checked against those rights.
  EXPECT_GE(win32::detail::fileDescriptorOf(reader, &access), 0);
  EXPECT_EQ(access, GENERIC_READ);
  EXPECT_TRUE(CloseHandle(reader));
  EXPECT_TRUE(CloseHandle(writer));

  // A closed handle, or one that is no handle at all.
  for (HANDLE bad : {reader, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    EXPECT_FALSE(ReadFile(bad, buffer, 2, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The access argument may be null when the caller wants just the descriptor.
    EXPECT_EQ(win32::detail::fileDescriptorOf(bad, nullptr), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(Files, AttributesOfPaths) {
  writeBytes(path("plain"), {1});
  writeBytes(path("readonly"), {1});
  // With no write bit left for anyone, the mode is reported as the read-only attribute.
  fs::permissions(path("readonly"), fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(path("folder"));
  EXPECT_EQ(GetFileAttributesA(path("plain").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(path("readonly").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesA(path("folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(path("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  // The two codes differ in what is missing: the last name in the path here, a folder on the way
  // to it below.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(path("no/missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The steps share the files a, b and c and depend on their order: b is made by the first copy, a
// disappears with the successful move, and c is deleted near the end.
TEST_F(Files, CopyMoveAndDelete) {
  const std::string a = path("a").string();
  const std::string b = path("b").string();
  const std::string c = path("c").string();
  writeBytes(a, {1, 2, 3});
  // Different content from a, so it is plain whether a call overwrote c or left it alone.
  writeBytes(c, {9});

  EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(readBytes(b), (Bytes{1, 2, 3}));
  // TRUE means fail if the target exists, so c has to keep its 9; the same copy with FALSE
  // overwrites it.
  EXPECT_FALSE(CopyFileA(a.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(readBytes(c), Bytes{9});
  EXPECT_TRUE(CopyFileA(a.c_str(), c.c_str(), FALSE));
  EXPECT_EQ(readBytes(c), (Bytes{1, 2, 3}));
  EXPECT_FALSE(CopyFileA(path("missing").c_str(), c.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The copy above made c equal to a, so it is given its own content again; otherwise a move that
  // wrongly replaced it would go unnoticed.
  writeBytes(c, {9});
  EXPECT_FALSE(MoveFileA(a.c_str(), c.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFileExA(a.c_str(), c.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(readBytes(c), Bytes{9});
  EXPECT_TRUE(
      MoveFileExA(a.c_str(), c.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(readBytes(c), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(a));
  // Both things are wrong here, as a is gone and b exists; the missing source is what gets
  // reported.
  EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileA(c.c_str(), path("no/c").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // An unknown flag is refused rather than ignored, and c is still there for the next steps.
  EXPECT_FALSE(MoveFileExA(c.c_str(), b.c_str(), 0x100));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  fs::create_directory(path("folder"));
  // The replace flag covers files, not folders, even an empty one.
  EXPECT_FALSE(MoveFileExA(c.c_str(), path("folder").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(DeleteFileA(c.c_str()));
  EXPECT_FALSE(fs::exists(c));
  EXPECT_FALSE(DeleteFileA(c.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(path("no/c").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(path("folder").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  fs::permissions(b, fs::perms::owner_read);
  EXPECT_FALSE(DeleteFileA(b.c_str()));  // a read-only file
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(b));
}

// A read-only file is not written, truncated or replaced, whoever asks (root too), but it is
// read.
TEST_F(Files, ReadOnlyFilesAreNotWritten) {
  const fs::path file = path("readonly");
  writeBytes(file, {1, 2});
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    DWORD access;
    // Read access does not save the last row: CREATE_ALWAYS would empty the existing file, which
    // counts as writing to it.
    DWORD disposition;
  } const refused[] = {{GENERIC_WRITE, OPEN_EXISTING},
                       {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
                       {GENERIC_WRITE, TRUNCATE_EXISTING},
                       {GENERIC_READ, CREATE_ALWAYS}};
  for (const Case& c : refused) {
    SCOPED_TRACE(::testing::Message() << c.access << " " << c.disposition);
    // No handle is closed in this loop because every row is expected to be refused.
    EXPECT_EQ(openAs(file, c.disposition, c.access).error, ERROR_ACCESS_DENIED);
  }
  writeBytes(path("source"), {3});
  EXPECT_FALSE(CopyFileA(path("source").c_str(), file.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The failed copy left the source in place, so the same file serves for the move.
  EXPECT_FALSE(MoveFileExA(path("source").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(readBytes(file), (Bytes{1, 2}));
  const Opened reader = openAs(file, OPEN_EXISTING, GENERIC_READ);
  ASSERT_NE(reader.handle, INVALID_HANDLE_VALUE);
  CloseHandle(reader.handle);
  // Its maker holds a writable handle all the same.
  HANDLE made = CreateFileA(path("made").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  // The read-only attribute applies to later opens, not to the handle that created the file, so a
  // maker can fill the file it has just marked.
  EXPECT_TRUE(WriteFile(made, "x", 1, &done, nullptr));
  CloseHandle(made);
  EXPECT_EQ(GetFileAttributesA(path("made").c_str()), FILE_ATTRIBUTE_READONLY);
}

// Across file systems a move copies and removes the source, when allowed to.
TEST_F(Files, MoveAcrossDevices) {
  std::string pattern = "/dev/shm/qel-move-XXXXXX";
  // mkdtemp replaces the X characters in the string itself, so the pattern must be writable and
  // holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  struct stat here {
  }, there{};
  stat(folder().c_str(), &here);
  stat(other.c_str(), &there);
  // Equal device numbers mean that a plain rename would do and the copying path would not be
  // reached. The folder is removed here because the skip leaves the test.
  if (here.st_dev == there.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "the temporary folder is on /dev/shm";
  }
  const fs::path from = path("from");
  const fs::path to = other / "to";
  writeBytes(from, {4, 5});
  // With no flags a copy is not allowed, so the move fails and the source stays for the next call.
  // MoveFileA, which takes no flags, does allow it.
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(MoveFileA(from.c_str(), to.c_str()));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(readBytes(to), (Bytes{4, 5}));

  // A source held without FILE_SHARE_DELETE is not moved, and the file it would replace stays.
  writeBytes(from, {6, 7, 8});
  HANDLE held =
      CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The sharing check must come before the target is opened for writing, or a refused move would
  // already have destroyed the 4 and 5 in it.
  EXPECT_FALSE(
      MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(readBytes(to), (Bytes{4, 5}));
  CloseHandle(held);

  // A source that the mover may copy but not remove (its folder is not the mover's) stays: the
  // move succeeds, and the file it replaced holds the source's content rather than nothing.
  if (geteuid() == 0) {
    // The target's side is opened to everyone so that the child can write there. The source's
    // folder is left as it is, so copying can work while removing the source cannot.
    fs::permissions(other, fs::perms::all);
    fs::permissions(to, fs::perms::all);
    EXPECT_EQ(runChild({"move-as-nobody", from.string(), to.string(),
                        std::to_string(MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)}),
              0);
    EXPECT_EQ(readBytes(to), (Bytes{6, 7, 8}));
    EXPECT_EQ(readBytes(from), (Bytes{6, 7, 8}));
  }
  fs::remove_all(other);
}

TEST_F(Files, FoldersAreMadeAndRemoved) {
  const std::string folder = path("made").string();
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA(path("no/made").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // "Every user may use it": not narrowed by the umask.
  char descriptor = 0;
  // The calls get a non-null descriptor, which asks for access by everyone, in contrast to the
  // null attributes used elsewhere in this test.
  SECURITY_ATTRIBUTES everyone{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  // A mask of 022 would normally strip group and other write access, so the full modes checked
  // below prove that it was overcome.
  const mode_t old = umask(022);
  EXPECT_TRUE(CreateDirectoryA(path("open").c_str(), &everyone));
  HANDLE h =
      CreateFileA(path("open/file").c_str(), GENERIC_WRITE, 0, &everyone, CREATE_NEW, 0, nullptr);
  // Restored before the assertion, which may leave the function; the mask belongs to the whole
  // process and would otherwise carry over into later tests.
  umask(old);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The folder ends up with 0777 and the file with 0666: a file gets no execute bits.
  EXPECT_EQ(fs::status(path("open")).permissions() & fs::perms::all, fs::perms::all);
  EXPECT_EQ(fs::status(path("open/file")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);

  writeBytes(folder + "/inside", {1});
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // The path exists but names a file, which has a code of its own, apart from a path that is
  // missing.
  EXPECT_FALSE(RemoveDirectoryA((folder + "/inside").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // The folder must be empty before it can go; the second removal after that finds nothing.
  fs::remove(folder + "/inside");
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, WidePathsNameTheSameFiles) {
  // The last character lies beyond 16 bits, so it takes two UTF-16 units and tests that surrogate
  // pairs are joined on conversion.
  const std::u16string name = u"\u00e9t\u00e9-\U0001F600";
  // The name is appended directly, so the text of path("") has to end in a separator.
  const std::u16string wide = path("").u16string() + name;
  HANDLE h = CreateFileW(reinterpret_cast<const WCHAR*>(wide.c_str()), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "w", 1, &done, nullptr));
  CloseHandle(h);
  // The same name spelt out in UTF-8: each accented letter becomes C3 A9, and the surrogate pair
  // becomes the four bytes F0 9F 98 80.
  EXPECT_EQ(readBytes(path("\xc3\xa9t\xc3\xa9-\xf0\x9f\x98\x80")), Bytes{'w'});
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_NORMAL);
  const std::u16string copy = path("").u16string() + u"copy";
  EXPECT_TRUE(CopyFileW(wide.c_str(), copy.c_str(), TRUE));
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
  EXPECT_TRUE(MoveFileW(copy.c_str(), wide.c_str()));
  const std::u16string folder = path("").u16string() + u"\u00e9";
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));

  // A lone surrogate would turn into another name: refused.
  const std::u16string lone = path("").u16string() + u"x" + char16_t(0xD800);
  EXPECT_EQ(CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // A conversion that put a question mark in place of the surrogate would have created this file.
  EXPECT_FALSE(fs::exists(path("x?")));
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Formats each listed code and wants a length above 0, since 0 is how FormatMessageA reports that
// it has no text. A code that the file calls newly set belongs in this list too.
TEST_F(Files, EveryCodeSetHasAText) {
  for (DWORD code :
       {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
        ERROR_SHARING_VIOLATION, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_INVALID_NAME,
        ERROR_NEGATIVE_SEEK, ERROR_DIR_NOT_EMPTY, ERROR_ALREADY_EXISTS, ERROR_DIRECTORY,
        ERROR_NOT_SAME_DEVICE, ERROR_NOACCESS, ERROR_DISK_FULL}) {
    char text[256];
    EXPECT_GT(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr),
        0u)
        << code;
  }
}

}  // namespace
}  // namespace qel::test
