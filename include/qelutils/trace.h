// The trace: a filtered file shared by every process, and block traces that announce the entry
// to and exit from a block to the debugger output and the debug log.
//
// Trace settings live under the settings key (qelutils/registry.h) and are read once per
// process: "DisableTracing" (non-zero: off), "TraceLevel" (1 to 3: the lowest level written;
// unset, 0 or above 3: off), "TraceModule" (";"-separated module names, any case; empty: all)
// and "MaxTraceFileSize" (bytes above which the file moves to its backup; default 10240).
// Turn it on as root, e.g. qel reg set 'SOFTWARE\Taloma Corporation\Quelba' TraceLevel 2 --dword.
// The file is qeltrace2.txt in the first repository folder that holds one, else in the first
// repository folder (qelutils/repository.h); it moves to qeltrace2.bak beside it when full.
// Each line: "YY/MM/DD hh:mm:ss\tpid=%08x\ttid=%08x\texec=<executable>\tmodule=<module>
// \tfunc=<func>\t<message>\tsrc=<src> @line=%4d modified@<modified>". With tracing off a call
// returns at once, taking no lock.
#pragma once

#include <cstdarg>
#include <cstdint>

#include <qelutils/export.h>

extern "C" {
// Writes one trace line when the settings admit `level` and `module`; any text may be null.
// Throws code 2 only when the trace's cross-process mutex fails.
QEL_API void qeltrace2(std::uint32_t level, const char* module, const char* func, const char* src,
                       std::int32_t line, const char* modified, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
// The same from a va_list.
QEL_API void vqeltrace2(std::uint32_t level, const char* module, const char* func, const char* src,
                        std::int32_t line, const char* modified, const char* format,
                        std::va_list args) __attribute__((format(printf, 7, 0)));
// Does nothing (kept for the programs that call it).
QEL_API void qelClockPrintInterval();
}

// Announces a block: its constructor writes "<name>: Enter", its destructor
// "<name>: Leave: <ms> msec", both indented by one "*" per enclosing block on the thread, to
// the debugger output and the debug log. Destroy in reverse order of construction. Never fails.
class QEL_API QelBlockTrace {
 public:
  // Formats the block's name and writes the entry line.
  explicit QelBlockTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the exit line with the elapsed milliseconds.
  ~QelBlockTrace();
  QelBlockTrace(const QelBlockTrace&) = delete;
  QelBlockTrace& operator=(const QelBlockTrace&) = delete;

 private:
  char text[1024];
  std::uint32_t textEnd;
  std::uint32_t startTicks;
};
