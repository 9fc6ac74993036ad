#include "src/platform/faults/fault_signals.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace {

TEST(FaultSignalsTest, SignalsMapToExceptionCodes) {
  using namespace win32::detail;
  // Neighbouring addresses probe the range: 0x1FFFF is its last byte and counts as a stack
  // overflow, while 0xFFFF lies one byte below its start and is a plain access violation.
  const StackGuard guard{0x10000, 0x20000};
  const unsigned char hlt[] = {0xF4};
  // 0x66 is an operand-size prefix in front of OUT (0xEF), so the check has to look past prefixes
  // to find the privileged opcode.
  const unsigned char outWithPrefix[] = {0x66, 0xEF};
  const unsigned char wrmsr[] = {0x0F, 0x30};
  // NOP is not privileged, so the same signal and si_code must fall back to an access violation.
  const unsigned char nop[] = {0x90};
  const struct {
    const char* name;
    int signal;
    int siCode;
    std::uintptr_t address;
    // Null where the row gives no instruction bytes; the function must then decide without reading
    // any.
    const unsigned char* instruction;
    // 0 means no exception: a SIGSEGV sent by a process says nothing about a fault, even when an
    // address comes with it, and SIGTRAP is not mapped either.
    win32::DWORD expected;
  } cases[] = {
      {"unmapped", SIGSEGV, SEGV_MAPERR, 0x10, nullptr, EXCEPTION_ACCESS_VIOLATION},
      {"protected", SIGSEGV, SEGV_ACCERR, 0x50000, nullptr, EXCEPTION_ACCESS_VIOLATION},
      {"stack guard", SIGSEGV, SEGV_MAPERR, 0x1FFFF, nullptr, EXCEPTION_STACK_OVERFLOW},
      {"below the guard", SIGSEGV, SEGV_MAPERR, 0xFFFF, nullptr, EXCEPTION_ACCESS_VIOLATION},
      {"hlt", SIGSEGV, SI_KERNEL, 0, hlt, EXCEPTION_PRIV_INSTRUCTION},
      {"out with prefix", SIGSEGV, SI_KERNEL, 0, outWithPrefix, EXCEPTION_PRIV_INSTRUCTION},
      {"wrmsr", SIGSEGV, SI_KERNEL, 0, wrmsr, EXCEPTION_PRIV_INSTRUCTION},
      {"general protection", SIGSEGV, SI_KERNEL, 0, nop, EXCEPTION_ACCESS_VIOLATION},
      {"sent segv", SIGSEGV, SI_USER, 0x10, nullptr, 0},
      {"queued segv", SIGSEGV, SI_QUEUE, 0x10, nullptr, 0},
      {"tkill segv", SIGSEGV, SI_TKILL, 0x10, nullptr, 0},
      {"misaligned", SIGBUS, BUS_ADRALN, 0x11, nullptr, EXCEPTION_DATATYPE_MISALIGNMENT},
      {"past a mapped file", SIGBUS, BUS_ADRERR, 0x1000, nullptr, EXCEPTION_IN_PAGE_ERROR},
      {"illegal opcode", SIGILL, ILL_ILLOPN, 0, nullptr, EXCEPTION_ILLEGAL_INSTRUCTION},
      {"privileged opcode", SIGILL, ILL_PRVOPC, 0, nullptr, EXCEPTION_PRIV_INSTRUCTION},
      {"privileged register", SIGILL, ILL_PRVREG, 0, nullptr, EXCEPTION_PRIV_INSTRUCTION},
      {"integer division", SIGFPE, FPE_INTDIV, 0, nullptr, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {"float division", SIGFPE, FPE_FLTDIV, 0, nullptr, EXCEPTION_FLT_DIVIDE_BY_ZERO},
      {"integer overflow", SIGFPE, FPE_INTOVF, 0, nullptr, EXCEPTION_INT_OVERFLOW},
      {"trap", SIGTRAP, TRAP_BRKPT, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exceptionCodeFor(c.signal, c.siCode, c.address, c.instruction, guard), c.expected);
  }
}

}  // namespace
