/*
 * Checks how QELExceptionImpl builds its message from code, prefix, file, encoded line and text,
 * and how that message is recorded per thread as the last one. Building an exception with a
 * message records it; copying one or building an empty one does not. The functor and the throw
 * helpers add formatting and system error texts on top, and the tests read their results back
 * through what() and code(). Since line numbers appear encoded, expected texts are put together
 * with encodedLineOf instead of literals.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include <qelutils/exception.h>
#include <qelutils/win32.h>

#include "src/foundation/throw.h"

namespace {

// The encoded line of a message: the number between "<" and ">".
long long encodedLine(const std::string& text) {
  // The first "<" is taken, so a "<" in the text does no harm, but one in a prefix would be
  // mistaken for the line. "(0x1c)<N> - t" gives N.
  const auto open = text.find('<');
  const auto close = text.find('>', open);
  return std::stoll(text.substr(open + 1, close - open - 1));
}

// Encodes a line by building a throwaway exception. That also replaces this thread's last message,
// so call it before building an exception whose recorded message is to be checked.
long long encodedLineOf(std::int32_t line) {
  return encodedLine(QELExceptionImpl(0, nullptr, "", nullptr, line).what());
}

TEST(ExceptionTest, MessageHasCodeEncodedLineAndText) {
  const std::string line = std::to_string(encodedLineOf(120));
  const QELExceptionImpl e(28, nullptr, "wave-ov3: short data", nullptr, 120);
  const std::string text = e.what();
  EXPECT_EQ(e.code(), 28);
  EXPECT_EQ(text, "(0x1c)<" + line + "> - wave-ov3: short data");
  EXPECT_EQ(QELExceptionImpl::getLastMessage(), text);
  // line * M + A with M > 1, the same for every message.
  const long long m = encodedLineOf(121) - encodedLineOf(120);
  EXPECT_GT(m, 1);
  EXPECT_EQ(encodedLineOf(1120) - encodedLineOf(120), 1000 * m);
  EXPECT_GT(encodedLineOf(0), 0);
  // Codes are printed as unsigned 32-bit hex, so -1 becomes 0xffffffff.
  EXPECT_EQ(QELExceptionImpl(-1, nullptr, "x", nullptr, 1).what(),
            "(0xffffffff)<" + std::to_string(encodedLineOf(1)) + "> - x");
}

TEST(ExceptionTest, PrefixAndFileBaseName) {
  const std::string line = "<" + std::to_string(encodedLineOf(7)) + ">";
  // The file is cut after its last slash of either kind, so mixed separators work and "dir/"
  // leaves an empty name. A null prefix and an empty one give the same text.
  const struct {
    const char* prefix;
    const char* file;
    std::string expected;
  } cases[] = {
      {"Mod", nullptr, "Mod(0x2)" + line + " - t"},
      {"", nullptr, "(0x2)" + line + " - t"},
      {nullptr, "C:\\src\\lib/codec/aac.cpp", "(0x2): aac.cpp : " + line + " - t"},
      {nullptr, "/a/b\\c.cpp", "(0x2): c.cpp : " + line + " - t"},
      {nullptr, "plain.cpp", "(0x2): plain.cpp : " + line + " - t"},
      {nullptr, "dir/", "(0x2):  : " + line + " - t"},
      {"P:", "x\\y.cpp", "P:(0x2): y.cpp : " + line + " - t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(QELExceptionImpl(2, c.prefix, "t", c.file, 7).what(), c.expected);
  }
}

TEST(ExceptionTest, DefaultAndCopiesLeaveTheLastMessageAlone) {
  const QELExceptionImpl first(14, nullptr, "first", nullptr, 1);
  const QELExceptionImpl second(12, nullptr, "second", nullptr, 2);
  // Kept as a string of its own, so the comparison at the end is with the text as it was here.
  const std::string last = QELExceptionImpl::getLastMessage();
  EXPECT_EQ(last, second.what());

  const QELExceptionImpl empty;
  EXPECT_EQ(empty.code(), 0);
  EXPECT_STREQ(empty.what(), "");
  QELExceptionImpl copy(first);
  EXPECT_EQ(copy.code(), 14);
  EXPECT_STREQ(copy.what(), first.what());
  copy = second;
  EXPECT_STREQ(copy.what(), second.what());
  EXPECT_EQ(QELExceptionImpl::getLastMessage(), last);
}

TEST(ExceptionTest, WideTextIsConvertedToUtf8) {
  const QELExceptionImpl e(2, nullptr, u"caf\u00e9 \U0001F3B5 " + std::u16string{char16_t(0xD800)},
                           nullptr, 3);
  EXPECT_TRUE(std::string(e.what()).ends_with("> - caf\xc3\xa9 \xf0\x9f\x8e\xb5 ?")) << e.what();
}

TEST(ExceptionTest, LastMessageIsPerThread) {
  const QELExceptionImpl here(2, nullptr, "on the main thread", nullptr, 1);
  std::string seenBefore = "unset";
  std::string seenAfter;
  // The join in the same statement keeps the captured strings alive for the worker and makes its
  // writes visible before they are read.
  std::thread([&] {
    seenBefore = QELExceptionImpl::getLastMessage();
    const QELExceptionImpl there(4, nullptr, "on a worker", nullptr, 2);
    seenAfter = QELExceptionImpl::getLastMessage();
  }).join();
  EXPECT_EQ(seenBefore, "");
  EXPECT_TRUE(seenAfter.ends_with("on a worker"));
  EXPECT_EQ(QELExceptionImpl::getLastMessage(), here.what());
}

TEST(ExceptionTest, SilentModeNestsCopiesAndStillRecords) {
  // Depths are compared with the value on entry and not with 0, so the test does not depend on
  // scopes that may already be open on this thread.
  auto depth = [] { return QelTls::getData().silentDepth; };
  const std::uint32_t base = depth();
  {
    const QELExceptionImpl::SilentMode outer;
    {
      QELExceptionImpl::SilentMode inner;
      EXPECT_EQ(depth(), base + 2);
      {
        // A copy is a scope of its own; assignment changes nothing.
        QELExceptionImpl::SilentMode copy(inner);
        EXPECT_EQ(depth(), base + 3);
        // Each scope lowers the depth once when it ends. If assignment raised or lowered it too,
        // the count would not come back to its base.
        copy = outer;
        EXPECT_EQ(depth(), base + 3);
      }
    }
    EXPECT_EQ(depth(), base + 1);  // one scope still open: still silent
    const QELExceptionImpl quiet(20, nullptr, "while silent", nullptr, 5);
    EXPECT_EQ(QELExceptionImpl::getLastMessage(), quiet.what());
  }
  EXPECT_EQ(depth(), base);
}

TEST(ExceptionTest, FunctorFormatsAndAppendsTheSystemError) {
  const std::string access = LastErrorString(5).GetErrorMessage();
  // Cuts at the first " - ", which separates the code and line from the text.
  const auto textOf = [](const QELExceptionImpl& e) {
    const std::string all = e.what();
    return all.substr(all.find(" - ") + 3);
  };
  // The functor's third argument is the system error. 0 adds nothing; any other value here adds ":
  // [Win32] ", the code in hex and its text, or a generic text if the system has none.
  EXPECT_EQ(textOf(QELExceptionFunctor(nullptr, 10, 0)(12, "Invalid VBL/AAC Codec ID: %d", 7)),
            "Invalid VBL/AAC Codec ID: 7");
  EXPECT_EQ(textOf(QELExceptionFunctor(nullptr, 10, 5)(22, "open %s", "a.ea3")),
            "open a.ea3: [Win32] 0x5: " + access);
  EXPECT_EQ(textOf(QELExceptionFunctor(nullptr, 10, 0xDEADBEEF)(2, "x")),
            "x: [Win32] 0xdeadbeef: API error: 0xdeadbeef");
  const QELExceptionImpl withFile = QELExceptionFunctor("src\\ea3.cpp", 10, 0)(19, "short");
  EXPECT_EQ(withFile.code(), 19);
  EXPECT_EQ(std::string(withFile.what()),
            "(0x13): ea3.cpp : <" + std::to_string(encodedLineOf(10)) + "> - short");
}

TEST(ExceptionTest, FunctorCutsAt1023Characters) {
  const std::string suffix = ": [Win32] 0x5: " + std::string(LastErrorString(5).GetErrorMessage());
  const struct {
    std::size_t length;
    std::uint32_t error;
    std::string expectedTail;  // what follows the formatted text
  } cases[] = {
      {1000, 5, suffix.substr(0, 23)},  // the suffix fills what is left
      {1022, 5, suffix.substr(0, 1)},
      {1023, 5, ""},  // fitted exactly: no room for the suffix
      {1024, 5, ""},  // did not fit: cut, no suffix
      {2000, 5, ""},
      {2000, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string formatted(c.length, 'z');
    const QELExceptionImpl e = QELExceptionFunctor(nullptr, 1, c.error)(2, "%s", formatted.c_str());
    const std::string all = e.what();
    const std::string text = all.substr(all.find(" - ") + 3);
    EXPECT_EQ(text, formatted.substr(0, 1023) + c.expectedTail);
    EXPECT_LE(text.size(), 1023u);
  }
}

TEST(ExceptionTest, LastErrorStringTextsAndFallback) {
  const struct {
    std::uint32_t code;
    std::string text;
  } cases[] = {
      {5, "Access was denied.\r\n"},         {0, "The operation completed successfully.\r\n"},
      {7, "API error: 0x00000007"},          {0xDEADBEEF, "API error: 0xdeadbeef"},
      {0xFFFFFFFF, "API error: 0xffffffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // An unrelated value set beforehand, so a lookup that changed the thread's last error would
    // show.
    win32::SetLastError(1234);
    const LastErrorString error(c.code);
    EXPECT_EQ(error.GetErrorCode(), c.code);
    EXPECT_EQ(static_cast<std::uint32_t>(error), c.code);
    EXPECT_EQ(error.GetErrorMessage(), c.text);
    EXPECT_STREQ(static_cast<const char*>(error), error.GetErrorMessage());
    EXPECT_EQ(win32::GetLastError(), 1234u);  // looking a text up leaves the error alone
  }
  // Without an argument the object takes the thread's current error.
  win32::SetLastError(win32::ERROR_SHARING_VIOLATION);
  const LastErrorString current;
  EXPECT_EQ(current.GetErrorCode(), win32::ERROR_SHARING_VIOLATION);
}

TEST(ExceptionTest, Win32ErrorStringNarrowAndWide) {
  win32::SetLastError(win32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(QELExceptionImpl::Win32ErrorString("CreateMutex"),
            "CreateMutex: [Win32] Access was denied.\r\n");
  // Set again so that the wide call does not depend on what the narrow one left behind.
  win32::SetLastError(win32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(QELExceptionImpl::Win32ErrorString(u"\u00e9t\u00e9.ea3"),
            u"\u00e9t\u00e9.ea3: [Win32] Access was denied.\r\n");
  win32::SetLastError(0x1234567);
  EXPECT_EQ(QELExceptionImpl::Win32ErrorString(""), ": [Win32] API error: 0x01234567");
}

// The throw helpers pass their own call's line.
TEST(ExceptionTest, ThrowHelpersPassTheSiteLine) {
  // Returns a copy of what the callable throws. If nothing is thrown, the failure is noted and an
  // empty exception with code 0 comes back, so the checks below still run.
  const auto caught = [](auto&& thrower) -> QELExceptionImpl {
    try {
      thrower();
    } catch (const QELExceptionImpl& e) {
      return e;
    }
    ADD_FAILURE() << "no throw";
    return {};
  };
  // clang-format off
  const int plainLine = __LINE__; const auto plain = caught([] { qel::detail::qelThrow(28, "wave-ov3: short data"); });
  // __LINE__ and the throwing call must stay on one source line, because the helper encodes the
  // line it is called from. Wrapping this statement would make the two differ, hence the formatter
  // is off.
  const int formattedLine = __LINE__; const auto formatted = caught([] { qel::detail::qelThrowf(12, "invalid ov3-mode: 0x%x", 0x42u); });
  // Must come straight before the call: the helper adds the text of the thread's last error, which
  // other system calls in between could replace.
  win32::SetLastError(win32::ERROR_FILE_NOT_FOUND);
  const int win32Line = __LINE__; const auto system = caught([] { qel::detail::qelThrowWin32(2, "CreateFile"); });
  // clang-format on
  EXPECT_EQ(plain.code(), 28);
  EXPECT_EQ(encodedLine(plain.what()), encodedLineOf(plainLine));
  EXPECT_TRUE(std::string(plain.what()).ends_with("> - wave-ov3: short data"));
  EXPECT_EQ(formatted.code(), 12);
  EXPECT_EQ(encodedLine(formatted.what()), encodedLineOf(formattedLine));
  EXPECT_TRUE(std::string(formatted.what()).ends_with("> - invalid ov3-mode: 0x42"));
  EXPECT_EQ(system.code(), 2);
  EXPECT_EQ(encodedLine(system.what()), encodedLineOf(win32Line));
  EXPECT_TRUE(std::string(system.what())
                  .ends_with("> - CreateFile: [Win32] The file or object was not found.\r\n"));
}

TEST(ExceptionTest, ErrorCodesHaveTheirValues) {
  // The numbers are part of the interface: they appear in messages, and other tests compare code()
  // with the bare values, such as 28 for ShortData. Messages print them in hex, so 18 shows as
  // 0x12.
  const struct {
    std::int32_t constant;
    std::int32_t value;
    const char* head;
  } codes[] = {
      {QelError::System, 2, "(0x2)"},
      {QelError::NoMemory, 4, "(0x4)"},
      {QelError::BadFileHeader, 9, "(0x9)"},
      {QelError::InvalidMode, 12, "(0xc)"},
      {QelError::InvalidData, 14, "(0xe)"},
      {QelError::OpenReadWrite, 18, "(0x12)"},
      {QelError::Read, 19, "(0x13)"},
      {QelError::Write, 20, "(0x14)"},
      {QelError::Seek, 21, "(0x15)"},
      {QelError::Open, 22, "(0x16)"},
      {QelError::Close, 23, "(0x17)"},
      {QelError::ShortData, 28, "(0x1c)"},
      {QelError::AccessViolation, 32, "(0x20)"},
      {QelError::Misalignment, 33, "(0x21)"},
      {QelError::StackOverflow, 34, "(0x22)"},
      {QelError::IllegalInstruction, 35, "(0x23)"},
      {QelError::PrivilegedInstruction, 36, "(0x24)"},
      {QelError::DivideByZero, 37, "(0x25)"},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.constant, c.value);
    const QELExceptionImpl e(c.constant, nullptr, "t", nullptr, 1);
    EXPECT_EQ(e.code(), c.value);
    EXPECT_TRUE(std::string(e.what()).starts_with(std::string(c.head) + "<"));
  }
}

}  // namespace
