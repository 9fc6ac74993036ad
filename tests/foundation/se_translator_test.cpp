#include "src/foundation/se_translator.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <qelutils/exception.h>

#include "src/platform/faults/fault_signals.h"

#include "support/test_support.h"

namespace {

// Faults are turned into exceptions only where the compiler lets an exception leave any
// instruction: GCC with -fnon-call-exceptions.
#if defined(__clang__)
#define QEL_REQUIRE_FAULT_EXCEPTIONS() \
  GTEST_SKIP() << "fault translation needs GCC's -fnon-call-exceptions; Clang terminates"
#else
#define QEL_REQUIRE_FAULT_EXCEPTIONS() (void)0
#endif

volatile int gSink;

__attribute__((noinline, no_sanitize("undefined"))) void divide(int a, int b) {
  volatile int x = a;
  volatile int y = b;
  gSink = x / y;  // stored, so the division is not left out
}

__attribute__((noinline, no_sanitize("undefined"))) void writeNull() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

__attribute__((noinline)) void illegalInstruction() { asm volatile("ud2"); }

__attribute__((noinline)) void privilegedInstruction() { asm volatile("hlt"); }

// Far deeper than any stack: the recursion ends in the guard area.
volatile int gDepthLimit = 1 << 30;

__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= gDepthLimit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

// Runs `fault` under a translator; the code of the exception it raised, or -1 for none.
std::int32_t translatedCode(const std::function<void()>& fault, std::string* text = nullptr) {
  try {
    const QelSeToQelException translator;
    fault();
  } catch (const QELExceptionImpl& e) {
    if (text != nullptr) *text = e.what();
    return e.code();
  }
  return -1;
}

TEST(SeTranslatorTest, RealFaultsThrowTheirCodes) {
  QEL_REQUIRE_FAULT_EXCEPTIONS();
  const struct {
    const char* name;
    std::function<void()> fault;
    std::int32_t code;
  } cases[] = {
      {"integer division by zero", [] { divide(1, 0); }, QelError::DivideByZero},
      {"null write", writeNull, QelError::AccessViolation},
      {"ud2", illegalInstruction, QelError::IllegalInstruction},
      {"hlt in user mode", privilegedInstruction, QelError::PrivilegedInstruction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(translatedCode(c.fault, &text), c.code);
    EXPECT_TRUE(text.ends_with("> - structured exception")) << text;
    EXPECT_EQ(QELExceptionImpl::getLastMessage(), text);
  }
  // The handlers keep working after a fault was translated: the same fault again.
  EXPECT_EQ(translatedCode([] { divide(7, 0); }), QelError::DivideByZero);
}

void* overflowOnSmallStack(void* result) {
  *static_cast<std::int32_t*>(result) = translatedCode([] { recurse(0); });
  return nullptr;
}

TEST(SeTranslatorTest, StackOverflowIsCaughtOnTheAlternateStack) {
  QEL_REQUIRE_FAULT_EXCEPTIONS();
  // A thread of its own with a small stack keeps the recursion short.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  std::int32_t code = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, overflowOnSmallStack, &code), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(code, QelError::StackOverflow);
}

TEST(SeTranslatorTest, NestedTranslatorsRestoreTheOuterOne) {
  QEL_REQUIRE_FAULT_EXCEPTIONS();
  try {
    const QelSeToQelException outer;
    { const QelSeToQelException inner; }
    divide(1, 0);
    FAIL() << "no exception";
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), QelError::DivideByZero);
  }
}

// Each case runs in a child, since the outcome is the child's death or its own handler.
TEST(SeTranslatorTest, UntranslatedSignalsReachWhatWasThereBefore) {
  using qel::test::runChild;
  constexpr int kOwnHandler = 42;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's handler is the process's default for SIGSEGV: it reports and aborts.
  const int segvDeath = -2;
#else
  const int segvDeath = 128 + SIGSEGV;
#endif
  const struct {
    const char* mode;
    int status;
  } cases[] = {
      {"breakpoint-inside", 128 + SIGTRAP},              // not listed: passes through untranslated
      {"own-handler-outside", kOwnHandler},              // no translator: the process's own handler
      {"own-handler-inside-other-thread", kOwnHandler},  // a translator on another thread only
      {"sent-segv-inside", segvDeath},                   // sent by kill, not a fault
      {"segv-outside", segvDeath},                       // default action after ours was installed
      // A passed-on fault that did not recur leaves ours in place. (Under ASan the sanitizer's
      // handler is what was there before: it takes the first fault.)
      {"passed-on-then-inside", segvDeath == -2 ? -2 : 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const int status = runChild({"fault", c.mode});
    if (c.status == -2) {
      EXPECT_TRUE(status == 1 || status == 128 + SIGABRT || status == 128 + SIGSEGV) << status;
    } else {
      EXPECT_EQ(status, c.status);
    }
  }
}

TEST(SeTranslatorTest, TranslatorMapsListedCodesAndIgnoresOthers) {
  using namespace win32::detail;
  const struct {
    unsigned int exceptionCode;
    std::int32_t code;  // -1: returns without throwing
  } cases[] = {
      {EXCEPTION_ACCESS_VIOLATION, 32},      {EXCEPTION_DATATYPE_MISALIGNMENT, 33},
      {EXCEPTION_STACK_OVERFLOW, 34},        {EXCEPTION_ILLEGAL_INSTRUCTION, 35},
      {EXCEPTION_PRIV_INSTRUCTION, 36},      {EXCEPTION_INT_DIVIDE_BY_ZERO, 37},
      {EXCEPTION_FLT_DIVIDE_BY_ZERO, 37},    {0x80000003 /* breakpoint */, -1},
      {EXCEPTION_INT_OVERFLOW, -1},          {EXCEPTION_IN_PAGE_ERROR, -1},
      {EXCEPTION_FLT_INVALID_OPERATION, -1}, {0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exceptionCode);
    std::int32_t code = -1;
    try {
      qel::detail::translateStructuredException(c.exceptionCode, nullptr);
    } catch (const QELExceptionImpl& e) {
      code = e.code();
      EXPECT_TRUE(std::string(e.what()).ends_with("> - structured exception"));
    }
    EXPECT_EQ(code, c.code);
  }
}

// Code 34 as a caller gets it, written the way exception.h asks: a plain recursive function
// marked [[gnu::noipa]], called straight from the try block, in a file built with
// -fnon-call-exceptions. Without the attribute GCC may prove at -O1 and above that the function
// cannot throw and leave its caller without a landing pad.
[[gnu::noipa]] int plainRecursion(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= gDepthLimit) return frame[0];
  return plainRecursion(depth + 1) + frame[0];
}

void* overflowAsACallerWould(void* result) {
  try {
    const QelSeToQelException translator;
    gSink = plainRecursion(0);
  } catch (const QELExceptionImpl& e) {
    *static_cast<std::int32_t*>(result) = e.code();
  }
  return nullptr;
}

TEST(SeTranslatorTest, StackOverflowOfPlainRecursionIsCaught) {
  QEL_REQUIRE_FAULT_EXCEPTIONS();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  std::int32_t code = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, overflowAsACallerWould, &code), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(code, QelError::StackOverflow);
}

volatile sig_atomic_t gAlarms = 0;

__attribute__((no_sanitize("undefined"))) void faultingAlarmHandler(int) {
  gAlarms = gAlarms + 1;
  divide(1, 0);
}

// A fault inside another signal's handler is translated, and that signal is not left blocked:
// the next one arrives too.
TEST(SeTranslatorTest, AFaultInASignalHandlerLeavesThatSignalUnblocked) {
  QEL_REQUIRE_FAULT_EXCEPTIONS();
  struct sigaction handler {};
  handler.sa_handler = faultingAlarmHandler;
  sigemptyset(&handler.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &handler, &previous), 0);
  gAlarms = 0;
  {
    const QelSeToQelException translator;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      std::int32_t code = -1;
      try {
        const itimerval soon{{0, 0}, {0, 10000}};
        setitimer(ITIMER_REAL, &soon, nullptr);
        // The alarm lands in pause(), a cancellation point: it may throw, as a caller writes it.
        while (gAlarms == round) pause();
      } catch (const QELExceptionImpl& e) {
        code = e.code();
      }
      EXPECT_EQ(code, QelError::DivideByZero);
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      ASSERT_EQ(sigismember(&mask, SIGALRM), 0);  // else the next pause() would never end
    }
  }
  EXPECT_EQ(gAlarms, 2);
  sigaction(SIGALRM, &previous, nullptr);
}

// Translators are scoped: destroyed out of order, the last one destroyed puts back the first
// one's translator, and translation stays on after both are gone (as documented).
TEST(SeTranslatorTest, OutOfOrderDestructionLeavesTranslationOn) {
  QEL_REQUIRE_FAULT_EXCEPTIONS();
  std::optional<QelSeToQelException> first(std::in_place);
  std::optional<QelSeToQelException> second(std::in_place);
  first.reset();
  second.reset();
  std::int32_t code = -1;
  try {
    divide(1, 0);
  } catch (const QELExceptionImpl& e) {
    code = e.code();
  }
  EXPECT_EQ(code, QelError::DivideByZero);
  win32::detail::setFaultTranslator(nullptr);
}

}  // namespace
