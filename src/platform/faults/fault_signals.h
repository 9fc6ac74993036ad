// Processor faults as structured exceptions: the signals SIGSEGV, SIGBUS, SIGILL and SIGFPE
// reach a per-thread translator with the exception code Windows would report.
#pragma once

#include <cstdint>

#include <qelutils/win32.h>

namespace win32::detail {

// The exception codes of the faults the handlers recognise.
inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;

// Called on the faulting thread, inside the signal handler, with the exception code and the
// signal's siginfo_t. It may throw (the faulting code must be compiled with
// -fnon-call-exceptions); when it returns, the signal goes on as if there were no translator.
using FaultTranslator = void (*)(unsigned int code, void* info);

// Sets the calling thread's translator (null: none) and returns the one it replaces; the
// thread's signal mask now is the one a translated fault puts back before the translator
// runs (it may throw out of a handler of another signal). The first
// call installs the process's handlers, keeping the ones they replace; each call gives the
// thread an alternate signal stack if it has none, so that a stack overflow is caught too.
FaultTranslator setFaultTranslator(FaultTranslator translator);

// Installs the process's handlers once (as the first setFaultTranslator does), for a caller
// that needs them without a translator: the repair of cut object files.
void installFaultHandlers();

// Addresses in [low, high) are the thread's stack guard area.
struct StackGuard {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

// The exception code of a signal, or 0 when it is not a fault (sent by a process, or a kind
// that has no code). `instruction` is the faulting instruction (may be null).
DWORD exceptionCodeFor(int signal, int siCode, std::uintptr_t address,
                       const unsigned char* instruction, const StackGuard& guard);

}  // namespace win32::detail
