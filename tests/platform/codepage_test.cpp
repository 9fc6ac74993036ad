/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, including malformed input,
 * size reporting and refused arguments. The two table tests go through toWide and toNarrow, which
 * measure first and convert second, so each row also checks that both calls agree on the length.
 * The last test calls the conversion functions directly, because it needs fixed buffers, a length
 * of -1 and failing calls.
 */
#include <gtest/gtest.h>
#include <string>

#include <qelutils/win32.h>

namespace {

using namespace win32;

// The first call has no buffer and returns the number of UTF-16 units needed; the second must
// write exactly that many. The length is explicit, so no terminator is counted.
std::u16string toWide(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), length, wide.data(), needed),
            needed);
  return wide;
}

std::string toNarrow(const std::u16string& wide, BOOL* usedDefault = nullptr,
                     const char* defaultChar = nullptr) {
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, defaultChar, usedDefault);
  std::string text(static_cast<std::size_t>(needed), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), length, text.data(), needed, defaultChar,
                                usedDefault),
            needed);
  return text;
}

// The helpers pass CP_ACP and CP_THREAD_ACP instead of CP_UTF8, so their UTF-8 expectations rest
// on this.
TEST(CodePageTest, TheAnsiCodePageIsUtf8) { EXPECT_EQ(GetACP(), CP_UTF8); }

TEST(CodePageTest, WideToNarrowCombinesPairsAndReplacesLoneSurrogates) {
  // A valid pair is one character: D83C DFB5 becomes the four bytes F0 9F 8E B5. The same units
  // reversed are two lone surrogates and give two question marks.
  const struct {
    const char* name;
    std::u16string wide;
    std::string narrow;
    bool replaced;
  } cases[] = {
      {"ascii", u"abc", "abc", false},
      {"latin", u"caf\u00e9", "caf\xc3\xa9", false},
      {"cjk", u"\u97f3\u697d", "\xe9\x9f\xb3\xe6\xa5\xbd", false},
      {"pair", u"\U0001F3B5", "\xf0\x9f\x8e\xb5", false},
      {"highest", u"\U0010FFFF", "\xf4\x8f\xbf\xbf", false},
      {"lone high", std::u16string{u'a', char16_t(0xD83C), u'b'}, "a?b", true},
      {"lone low", std::u16string{char16_t(0xDFB5), u'x'}, "?x", true},
      {"reversed pair", std::u16string{char16_t(0xDFB5), char16_t(0xD83C)}, "??", true},
      {"high at end", std::u16string{u'x', char16_t(0xD83C)}, "x?", true},
      {"embedded nul", std::u16string{u'a', u'\0', u'b'}, std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the check.
    BOOL used = -1;
    EXPECT_EQ(toNarrow(c.wide, &used), c.narrow);
    EXPECT_EQ(used, c.replaced ? TRUE : FALSE);
  }
  // A caller's default character takes the place of the question mark.
  EXPECT_EQ(toNarrow(std::u16string{char16_t(0xD800)}, nullptr, "#"), "#");
}

TEST(CodePageTest, NarrowToWideDecodesUtf8AndReplacesWhatIsNot) {
  // Each rejected byte gives its own question mark: ED A0 80 yields three. A broken sequence must
  // not swallow what follows, so E9 9F 'z' yields two and keeps the z.
  const struct {
    const char* name;
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"latin", "caf\xc3\xa9", u"caf\u00e9"},
      {"four bytes", "\xf0\x9f\x8e\xb5", u"\U0001F3B5"},
      {"stray continuation", "a\x80z", u"a?z"},
      {"overlong slash", "\xc0\xaf", u"??"},
      {"encoded surrogate", "\xed\xa0\x80", u"???"},
      {"above the last code point", "\xf4\x90\x80\x80", u"????"},
      {"cut at the end", "ab\xe9\x9f", u"ab??"},
      {"cut before ascii", "\xe9\x9fz", u"??z"},
      {"invalid lead", "\xff\xfe", u"??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toWide(c.narrow), c.wide);
  }
}

TEST(CodePageTest, SizesTerminatorsAndErrors) {
  // Length -1 converts through the terminator and counts it.
  char16_t wide[8];
  // Two characters and the terminator make 3 units; the other way, 1 + 2 + 1 makes 4 bytes.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide), u"h\u00e9");
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "h\xc3\xa9");

  // Too small a buffer: nothing counted as written, and the reason.
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", 2, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Cleared again because the previous call left the same code, which would hide a call that sets
  // none.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Bad arguments and code pages other than the ANSI one.
  const struct {
    const char* name;
    UINT codePage;
    const char* text;
    int length;
  } bad[] = {
      {"code page 1252", 1252, "a", 1},
      {"null text", CP_UTF8, nullptr, 1},
      {"empty length", CP_UTF8, "a", 0},
  };
  // Each row has one bad argument, and the buffer has room, so size cannot be the cause.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, c.text, c.length, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(437, 0, u"a", 1, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
