#include "src/platform/faults/fault_signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <ucontext.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "src/platform/base/fast_tls.h"
#include "src/platform/faults/guarded_ranges.h"

namespace win32::detail {
namespace {

constexpr std::array<int, 4> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Room for building and throwing an exception after a stack overflow.
constexpr std::size_t kAltStackSize = 256 * 1024;
// How far below the lowest stack address a fault still counts as running off the stack.
constexpr std::uintptr_t kGuardReach = 64 * 1024;

struct sigaction gPrevious[kSignals.size()];

QEL_FAST_TLS FaultTranslator tTranslator = nullptr;
QEL_FAST_TLS bool tTranslating = false;
QEL_FAST_TLS bool tPrepared = false;
QEL_FAST_TLS std::uintptr_t tGuardLow = 0;
QEL_FAST_TLS std::uintptr_t tGuardHigh = 0;
// The thread's signal mask when its translator was set (signals 1-64 as bits), put back before
// a translator's exception leaves the handler: it never returns through sigreturn, which would
// have restored the mask of the interrupted code.
QEL_FAST_TLS std::uint64_t tMaskBits = 0;
// The fault this thread last handed to the default action: the handler returns and the
// instruction runs again, and only when that same fault strikes again is the default action
// put in place for good (the next run then ends the process). A fault whose cause went away
// meanwhile leaves our handlers installed.
struct PassedFault {
  int signal = 0;
  int code = 0;
  std::uintptr_t address = 0;
  std::uintptr_t instruction = 0;
  bool operator==(const PassedFault&) const = default;
};
QEL_FAST_TLS PassedFault tPassed{};

std::uint64_t maskBits(const sigset_t& set) {
  std::uint64_t bits = 0;
  for (int signal = 1; signal <= 64; ++signal) {
    if (sigismember(&set, signal) == 1) bits |= std::uint64_t{1} << (signal - 1);
  }
  return bits;
}

// Async-signal-safe: sigemptyset, sigaddset and pthread_sigmask only.
void restoreMask(std::uint64_t bits) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal <= 64; ++signal) {
    if ((bits >> (signal - 1)) & 1) sigaddset(&set, signal);
  }
  pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

// The alternate stack this layer made for the thread, released when the thread ends.
struct AltStack {
  void* base = nullptr;
  std::size_t size = 0;
  ~AltStack() {
    if (base == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, size);
  }
};
thread_local AltStack tAltStack;

const struct sigaction* previousFor(int signal) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return &gPrevious[i];
  }
  return nullptr;
}

bool sentByProcess(const siginfo_t* info) { return info == nullptr || info->si_code <= 0; }

// The address of the faulting instruction, or 0 where it is not known.
std::uintptr_t instructionAddress(void* context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(
      static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

PassedFault faultOf(int signal, const siginfo_t* info, void* context) {
  return PassedFault{signal, info->si_code, reinterpret_cast<std::uintptr_t>(info->si_addr),
                     context != nullptr ? instructionAddress(context) : 0};
}

void restoreDefault(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

// Hands the signal to what was there before us, exactly as the kernel would have.
void passOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction* previous = previousFor(signal);
  if (previous != nullptr && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
    if (previous->sa_flags & SA_SIGINFO) {
      previous->sa_sigaction(signal, info, context);
    } else {
      previous->sa_handler(signal);
    }
    return;
  }
  const bool ignored = previous != nullptr && previous->sa_handler == SIG_IGN;
  if (ignored && sentByProcess(info)) return;
  // The default action (a fault cannot be ignored) ends the process: a sent signal is raised
  // once more under it. A fault is retried first with our handlers still in place (see
  // tPassed), so that one whose cause was removed meanwhile does not leave them off for good.
  if (sentByProcess(info)) {
    restoreDefault(signal);
    raise(signal);
    return;
  }
  tPassed = faultOf(signal, info, context);
}

const unsigned char* faultingInstruction(void* context) {
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  const auto rip = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  // A jump to a non-canonical address can leave the instruction pointer there: nothing to
  // read. A canonical one was fetched from, so its bytes are mapped.
  const std::uint64_t top = rip >> 47;
  if (top != 0 && top != 0x1FFFF) return nullptr;
  return reinterpret_cast<const unsigned char*>(rip);
#else
  (void)context;
  return nullptr;
#endif
}

struct TranslatingScope {
  TranslatingScope() { tTranslating = true; }
  ~TranslatingScope() { tTranslating = false; }  // also when the translator throws
  TranslatingScope(const TranslatingScope&) = delete;
  TranslatingScope& operator=(const TranslatingScope&) = delete;
};

void onFault(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // A page of an object file that another user cut short: replaced by zeros, and the access
  // is retried, translator or not.
  if (signal == SIGBUS && info != nullptr && info->si_code == BUS_ADRERR &&
      repairMappedRange(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    errno = savedErrno;
    return;
  }
  // The fault that was handed to the default action struck again: it is real, and now the
  // kernel's default action takes it.
  if (info != nullptr && info->si_code > 0 && tPassed.signal != 0) {
    const bool again = tPassed == faultOf(signal, info, context);
    tPassed = PassedFault{};
    if (again) {
      restoreDefault(signal);
      errno = savedErrno;
      return;
    }
  }
  const FaultTranslator translator = tTranslator;
  // A fault inside the translator itself is not translated again.
  if (translator != nullptr && !tTranslating && info != nullptr) {
    const StackGuard guard{tGuardLow, tGuardHigh};
    const DWORD code = exceptionCodeFor(
        signal, info->si_code, reinterpret_cast<std::uintptr_t>(info->si_addr),
        signal == SIGSEGV && info->si_code == SI_KERNEL ? faultingInstruction(context) : nullptr,
        guard);
    if (code != 0) {
      // The handler of another signal may have faulted (that signal is blocked in it), and
      // the exception will land outside it.
      restoreMask(tMaskBits);
      const TranslatingScope scope;
      errno = savedErrno;
      translator(code, info);
    }
  }
  errno = savedErrno;
  passOn(signal, info, context);
}

bool gInstalled = false;

void installHandlers() {
  gInstalled = true;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], nullptr, &gPrevious[i]);
    struct sigaction ours {};
    ours.sa_sigaction = onFault;
    // NODEFER: a translated fault leaves the handler by an exception, never by sigreturn, so
    // the signal must not stay blocked.
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    sigaction(kSignals[i], &ours, nullptr);
  }
}

// At unload our handlers would point into unmapped code: give back the ones we replaced.
__attribute__((destructor)) void restoreHandlers() {
  if (!gInstalled) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == onFault) {
      sigaction(kSignals[i], &gPrevious[i], nullptr);
    }
  }
}

void prepareThread() {
  if (tPrepared) return;
  tPrepared = true;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guardSize = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
      pthread_attr_getguardsize(&attr, &guardSize);
      const auto bottom = reinterpret_cast<std::uintptr_t>(low);
      const std::uintptr_t reach = std::max<std::uintptr_t>(guardSize, kGuardReach);
      tGuardLow = bottom > reach ? bottom - reach : 0;
      tGuardHigh = bottom + page;
    }
    pthread_attr_destroy(&attr);
  }
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  // One page below the stack stays inaccessible, so an overflow of it cannot go unnoticed.
  const std::size_t total = kAltStackSize + page;
  void* base =
      mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return;
  mprotect(base, page, PROT_NONE);
  stack_t fresh{};
  fresh.ss_sp = static_cast<char*>(base) + page;
  fresh.ss_size = kAltStackSize;
  if (sigaltstack(&fresh, nullptr) != 0) {
    munmap(base, total);
    return;
  }
  tAltStack.base = base;
  tAltStack.size = total;
}

#if defined(__x86_64__) || defined(__i386__)
// Instructions that user mode may not run: the processor raises a general-protection fault,
// which Linux reports as SIGSEGV with SI_KERNEL.
bool privilegedInstruction(const unsigned char* p) {
  if (p == nullptr) return false;
  for (int i = 0; i < 15; ++i, ++p) {
    const unsigned char b = *p;
    const bool prefix = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 ||
                        b == 0x65 || b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3;
#if defined(__x86_64__)
    if (prefix || (b >= 0x40 && b <= 0x4F)) continue;
#else
    if (prefix) continue;
#endif
    break;
  }
  const unsigned char op = p[0];
  if (op == 0xF4 || op == 0xFA || op == 0xFB) return true;                    // hlt, cli, sti
  if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF)) return true;  // in, out
  if (op >= 0x6C && op <= 0x6F) return true;                                  // ins, outs
  if (op != 0x0F) return false;
  const unsigned char op2 = p[1];
  switch (op2) {
    case 0x00: {  // lldt, ltr
      const int reg = (p[2] >> 3) & 7;
      return reg == 2 || reg == 3;
    }
    case 0x01: {  // lgdt, lidt, lmsw, invlpg
      const int reg = (p[2] >> 3) & 7;
      return reg == 2 || reg == 3 || reg == 6 || reg == 7;
    }
    case 0x06:
    case 0x08:
    case 0x09:
    case 0x30:
    case 0x32:
      return true;  // clts, invd, wbinvd, msr
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
      return true;  // control/debug registers
    default:
      return false;
  }
}
#else
bool privilegedInstruction(const unsigned char*) { return false; }
#endif

}  // namespace

void installFaultHandlers() {
  static std::once_flag installed;
  std::call_once(installed, installHandlers);
}

FaultTranslator setFaultTranslator(FaultTranslator translator) {
  installFaultHandlers();
  prepareThread();
  sigset_t current;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &current) == 0) tMaskBits = maskBits(current);
  const FaultTranslator previous = tTranslator;
  tTranslator = translator;
  tPassed = PassedFault{};  // a fault from before is no reason to skip this translator
  return previous;
}

DWORD exceptionCodeFor(int signal, int siCode, std::uintptr_t address,
                       const unsigned char* instruction, const StackGuard& guard) {
  if (siCode <= 0) return 0;  // sent by a process, not raised by the processor
  switch (signal) {
    case SIGSEGV:
      if (address >= guard.low && address < guard.high) return EXCEPTION_STACK_OVERFLOW;
      if (siCode == SI_KERNEL && privilegedInstruction(instruction)) {
        return EXCEPTION_PRIV_INSTRUCTION;
      }
      if (siCode == SEGV_MAPERR || siCode == SEGV_ACCERR || siCode == SEGV_BNDERR ||
          siCode == SEGV_PKUERR || siCode == SI_KERNEL) {
        return EXCEPTION_ACCESS_VIOLATION;
      }
      return 0;
    case SIGBUS:
      if (siCode == BUS_ADRALN) return EXCEPTION_DATATYPE_MISALIGNMENT;
      if (siCode == BUS_ADRERR || siCode == BUS_OBJERR) return EXCEPTION_IN_PAGE_ERROR;
      return 0;
    case SIGILL:
      if (siCode == ILL_PRVOPC || siCode == ILL_PRVREG) return EXCEPTION_PRIV_INSTRUCTION;
      if (siCode >= ILL_ILLOPC && siCode <= ILL_BADSTK) return EXCEPTION_ILLEGAL_INSTRUCTION;
      return 0;
    case SIGFPE:
      switch (siCode) {
        case FPE_INTDIV:
          return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
          return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
          return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
          return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
          return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
          return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV:
          return EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB:
          return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace win32::detail
