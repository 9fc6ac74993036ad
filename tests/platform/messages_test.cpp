/*
 * Checks the texts that FormatMessageA returns for system error codes. One test reads the ERROR_
 * constants out of the public header's source and compares them with the message table in both
 * directions, so neither can gain a code without the other. The second covers unknown codes,
 * module messages and buffers supplied by the caller. Both look texts up through one helper, which
 * copies the allocated text and frees it.
 */
#include "src/platform/base/messages.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <qelutils/win32.h>

namespace {

using namespace win32;

// The text FormatMessageA allocates for a code, or none.
bool lookUp(DWORD code, std::string& text) {
  char* buffer = nullptr;
  // With the allocate flag the buffer argument receives a pointer, hence the cast of its address.
  // The caller must release that memory with LocalFree.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, LANG_NEUTRAL_DEFAULT, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (n == 0) return false;
  text.assign(buffer, n);
  EXPECT_EQ(text.size(), std::char_traits<char>::length(buffer));
  LocalFree(buffer);
  return true;
}

TEST(MessagesTest, EveryCodeTheLayerDeclaresHasATextEndingInCrLf) {
  // Every ERROR_ constant of the public header, so a new code cannot go without a text.
  std::ifstream header(QEL_SOURCE_DIR "/include/qelutils/win32.h");
  std::stringstream content;
  content << header.rdbuf();
  const std::string source = content.str();
  // Matches only constants declared on one line with a decimal value.
  const std::regex constant(R"(inline constexpr DWORD (ERROR_\w+) = (\d+);)");
  std::set<DWORD> declared;
  for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it) {
    SCOPED_TRACE((*it)[1].str());
    const auto code = static_cast<DWORD>(std::stoul((*it)[2].str()));
    declared.insert(code);
    std::string text;
    ASSERT_TRUE(lookUp(code, text));
    EXPECT_GT(text.size(), 2u);
    EXPECT_TRUE(text.ends_with(".\r\n")) << text;
  }
  // Without this, a missing header or a pattern that matches nothing would let the loop above pass
  // unnoticed.
  EXPECT_GT(declared.size(), 40u);
  for (const DWORD code : detail::messageCodes()) {
    EXPECT_TRUE(declared.count(code)) << "text for an undeclared code " << code;
  }
}

TEST(MessagesTest, UnknownCodesAndOtherSourcesHaveNoText) {
  std::string text;
  for (const DWORD code : {DWORD{7}, DWORD{10000}, DWORD{0xDEADBEEF}, DWORD{0xFFFFFFFF}}) {
    SCOPED_TRACE(code);
    // Cleared first, so a nonzero value afterwards must come from the failed lookup.
    SetLastError(0);
    EXPECT_FALSE(lookUp(code, text));
    EXPECT_NE(GetLastError(), 0u);
  }
  // A module's own message table does not exist here.
  char* buffer = nullptr;
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE, nullptr,
                           ERROR_ACCESS_DENIED, 0, reinterpret_cast<char*>(&buffer), 0, nullptr),
            0u);
  // Into a caller's buffer: whole, or not at all.
  char small[8];
  char large[256];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small,
                           sizeof small, nullptr),
            0u);
  // The text has 20 characters and a terminator, so 8 bytes cannot hold it.
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, large,
                           sizeof large, nullptr),
            0u);
  EXPECT_STREQ(large, "Access was denied.\r\n");
}

}  // namespace
