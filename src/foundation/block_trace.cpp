// Block traces: entry and exit lines to the debugger output and the debug log.
#include <cstdio>
#include <cstring>

#include <qelutils/exception.h>
#include <qelutils/log.h>
#include <qelutils/trace.h>
#include <qelutils/win32.h>

namespace {

// Room kept at the end of the text for the longer suffix, ": Leave: <int> msec".
constexpr std::size_t kLongestSuffix = sizeof(": Leave: -2147483648 msec") - 1;
constexpr std::size_t kTextSize = 1024;
// Deep nesting stops indenting here; the depth itself still counts every level.
constexpr std::size_t kMaxIndent = kTextSize - kLongestSuffix - 1;

void emit(const char* text) {
  win32::OutputDebugStringA(text);
  win32::OutputDebugStringA("\n");
  // As a plain message, so a "%" in the name is written as it stands.
  qellog("%s", text);
}

}  // namespace

QelBlockTrace::QelBlockTrace(const char* format, ...) : text{}, textEnd(0), startTicks(0) {
  std::uint32_t& depth = QelTls::getData().traceDepth;
  const std::size_t indent = depth < kMaxIndent ? depth : kMaxIndent;
  std::memset(text, '*', indent);
  const std::size_t room = kTextSize - indent - kLongestSuffix;
  std::size_t length = 0;
  if (format != nullptr) {
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text + indent, room, format, args);
    va_end(args);
    if (n > 0) length = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
  }
  text[indent + length] = '\0';
  textEnd = static_cast<std::uint32_t>(indent + length);
  std::snprintf(text + textEnd, kTextSize - textEnd, ": Enter");
  emit(text);
  startTicks = win32::GetTickCount();
  ++depth;
}

QelBlockTrace::~QelBlockTrace() {
  // Unsigned difference: the tick counter may wrap between entry and exit.
  const std::uint32_t elapsed = win32::GetTickCount() - startTicks;
  std::snprintf(text + textEnd, kTextSize - textEnd, ": Leave: %d msec", static_cast<int>(elapsed));
  // Out of memory in the log or the thread's data must not end the process from a destructor.
  try {
    emit(text);
  } catch (...) {
  }
  try {
    --QelTls::getData().traceDepth;
  } catch (...) {
  }
}

extern "C" void qelClockPrintInterval() {}
