/*
 * Checks module names, process and thread identifiers and the tick counters against what Linux
 * itself reports. The link /proc/self/exe gives the expected executable path, which the narrow and
 * wide forms of GetModuleFileName must match, whole or cut to a short buffer. Addresses inside a
 * module are accepted in place of its handle.
 */
#include <filesystem>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include <qelutils/win32.h>

namespace {

using namespace win32;

std::string exePath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A failed call returns 0 and so gives an empty string.
std::string moduleName(HMODULE module) {
  char buffer[4096];
  const DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
  return std::string(buffer, n);
}

TEST(ModuleTest, NullNamesTheExecutableAndAddressesTheirModule) {
  EXPECT_EQ(moduleName(nullptr), exePath());
  // Code of the executable itself, and of the C library (a function no sanitizer wraps).
  EXPECT_EQ(moduleName(reinterpret_cast<HMODULE>(&exePath)), exePath());
  EXPECT_NE(moduleName(reinterpret_cast<HMODULE>(&gnu_get_libc_version)).find("libc.so"),
            std::string::npos);
  // A stack address belongs to no loaded module, so the lookup must fail rather than fall back to
  // the executable.
  int onTheStack = 0;
  char buffer[16];
  EXPECT_EQ(GetModuleFileNameA(&onTheStack, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleTest, ShortBuffersAreCutAndTerminated) {
  const std::string path = exePath();
  const auto length = static_cast<DWORD>(path.size());
  // Eight spare bytes keep buffer[c.size] inside the string even for the largest case, length + 1.
  std::string buffer(path.size() + 8, 'x');
  // For a path of 20 characters, size 21 returns 20 with success, and size 20 also returns 20 but
  // holds only 19 characters and the terminator. The result alone cannot tell these apart; the
  // last error does.
  const struct {
    DWORD size;
    DWORD result;
    DWORD error;
  } cases[] = {
      {length + 1, length, ERROR_SUCCESS},  // exact fit with the terminator
      {length, length, ERROR_INSUFFICIENT_BUFFER}, {5, 5, ERROR_INSUFFICIENT_BUFFER},
      {1, 1, ERROR_INSUFFICIENT_BUFFER},           {0, 0, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    buffer.assign(buffer.size(), 'x');
    // A stale error is planted because success must set ERROR_SUCCESS itself, not just leave the
    // last error alone.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.size), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    // A size of 0 has no room even for a terminator, so the buffer stays as it was.
    if (c.size > 0) {
      EXPECT_EQ(std::string(buffer.c_str()), path.substr(0, c.size - 1));
    }
    EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the buffer
  }
}

TEST(ModuleTest, WideNameMatchesNarrow) {
  WCHAR wide[4096];
  // The wide form counts its size in characters, not bytes.
  const DWORD n = GetModuleFileNameW(nullptr, wide, 4096);
  const std::string path = exePath();
  ASSERT_EQ(n, path.size());
  // Widening the path byte by byte matches UTF-16 only while the executable's path is plain ASCII.
  EXPECT_EQ(std::u16string(wide, n), std::u16string(path.begin(), path.end()));
  WCHAR small[4];
  // Three characters and the terminator fill the buffer, and the result is the buffer's size.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(small[3], u'\0');
}

TEST(ProcessTest, IdentifiersAndTicks) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  const DWORD main = GetCurrentThreadId();
  EXPECT_EQ(main, static_cast<DWORD>(syscall(SYS_gettid)));
  // Starting from the main thread's number makes the check fail if the new thread never stores its
  // own.
  DWORD other = main;
  std::thread([&other] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, main);

  const ULONGLONG before = GetTickCount64();
  Sleep(30);
  const ULONGLONG after = GetTickCount64();
  // The lower limit leaves a millisecond for the clock's rounding, the upper one leaves time for a
  // busy machine.
  EXPECT_GE(after - before, 29u);
  EXPECT_LT(after - before, 5000u);
  // The 32-bit counter wraps, but unsigned subtraction still gives the distance: from 0xFFFFFFFE
  // to 3 it is 5.
  EXPECT_LE(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(after)), 5000u);
  Sleep(0);  // yields, returns at once
}

}  // namespace
