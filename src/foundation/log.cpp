// The debug log: one file in the shared data folder that every process appends lines to.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/log.h>
#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "src/foundation/log_file.h"
#include "src/foundation/log_line.h"
#include "src/foundation/log_mutex.h"
#include "src/foundation/mutex_names.h"
#include "src/foundation/text_convert.h"
#include "src/foundation/throw.h"
#include "src/platform/process/fork_hooks.h"

namespace {

using qel::detail::LogMutex;

// A file larger than this moves to the backup before the next line; exactly this size stays.
constexpr std::uint64_t kRotateAbove = 4194304;

// The log's process-wide state, made on the first line that finds the shared folder. Nothing
// stays open between lines but the mutex: the file is opened by its path for every line.
struct QelLogFile {
  QelLogFile() {
    char path[win32::MAX_PATH + 1] = {};
    const win32::DWORD n = win32::GetModuleFileNameA(nullptr, path, win32::MAX_PATH);
    if (n == 0) qel::detail::qelThrowWin32(2, "GetModuleFileName");
    exePath.assign(path, n);
    const win32::WCHAR* shared = qelutil9()->getCommonAppdataQuelba();
    if (shared == nullptr) qel::detail::qelThrow(2, "getCommonAppdataQuelba");
    file.folder = qel::detail::wideToAnsi(shared);
    file.name = "qellog.txt";
    file.backupName = "qellog.bak";
    file.path = file.folder + "/" + file.name;
  }

  qel::detail::SharedTextFile file;
  std::string exePath;
};

// Set once the state below is gone at unload, so late lines (from other objects' destructors)
// are dropped instead of touching destroyed locks.
std::atomic<bool> gLogClosed{false};

struct LogState {
  LogState();
  ~LogState() { gLogClosed.store(true); }
  QelCriticalSection logLock;
  std::unique_ptr<QelLogFile> file;
  LogMutex mutex{qel::detail::kLogMutexName};
  // Lines this process dropped while it wrote without the mutex to a full log.
  std::uint64_t dropped = 0;
  // Where this process's last line ended.
  win32::detail::AppendTarget ownLast;
};

LogState& state() {
  static LogState instance;
  return instance;
}

// A fork never waits for the log: the child, whose only thread is not the one that may hold
// the process lock, starts with a fresh one. What the lock guards is whole at every instant a
// thread may stop (a pointer set once, counters), and the machine-wide mutex is judged by its
// own record, so the child may write at once.
LogState::LogState() {
  win32::detail::addForkHooks(nullptr, nullptr, []() noexcept {
    if (!gLogClosed.load()) new (&state().logLock) QelCriticalSection();
  });
}

// Appends `value` as `digits` decimal digits, zero-padded (the prefix is built by hand: printf
// would cost as much as the rest of the line's work in user space).
void appendDecimal(std::string& line, unsigned value, int digits) {
  char text[8];
  for (int i = digits - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
  line.append(text, static_cast<std::size_t>(digits));
}

void appendHex8(std::string& line, std::uint32_t value) {
  char text[8];
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = "0123456789abcdef"[value & 15];
  line.append(text, 8);
}

// The whole line, built first so one write puts it into the file and a process killed in the
// middle of it leaves at most its own line cut: "YYYY/MM/DD hh:mm:ss [exe] pid:tid message".
void appendLineTo(std::string& line, const QelLogFile& log, const char* format, std::va_list args) {
  win32::SYSTEMTIME now{};
  win32::GetLocalTime(&now);
  line.reserve(line.size() + log.exePath.size() + 96);
  appendDecimal(line, now.wYear, 4);
  line += '/';
  appendDecimal(line, now.wMonth, 2);
  line += '/';
  appendDecimal(line, now.wDay, 2);
  line += ' ';
  appendDecimal(line, now.wHour, 2);
  line += ':';
  appendDecimal(line, now.wMinute, 2);
  line += ':';
  appendDecimal(line, now.wSecond, 2);
  line += " [";
  line += log.exePath;
  line += "] ";
  appendHex8(line, win32::GetCurrentProcessId());
  line += ':';
  appendHex8(line, win32::GetCurrentThreadId());
  line += ' ';
  qel::detail::appendFormatted(line, format, args);
  line += '\n';
}

void appendNote(std::string& line, const QelLogFile& log, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  appendLineTo(line, log, format, args);
  va_end(args);
}

// Writes one line under the process lock. The machine-wide mutex is waited for within its
// bound; without it the line is still written whole, but the log neither rotates nor grows
// past twice its size, and the lines dropped are told once the mutex is had again.
void writeLine(LogState& log, const char* format, std::va_list args) {
  if (!log.file) log.file = std::make_unique<QelLogFile>();
  const QelLogFile& file = *log.file;
  std::string line;
  appendLineTo(line, file, format, args);
  // Opened first and closed last: the mutex is held for the size, the write and a rotation.
  qel::detail::SharedFileAppend append(file.file);
  if (!append.opened()) return;
  const qel::detail::LogMutexHold hold{log.mutex, log.mutex.take() == LogMutex::Taken::Held};
  std::string_view text = line;
  std::string withNote;
  if (hold.held && log.dropped != 0) {
    appendNote(withNote, file,
               "qellog: %llu lines were dropped while the log's mutex was held elsewhere and the "
               "log had reached twice its rotation size",
               static_cast<unsigned long long>(log.dropped));
    withNote += line;
    text = withNote;
  }
  switch (append.append(text, kRotateAbove, hold.held, log.ownLast)) {
    case qel::detail::Appended::Written:
      if (hold.held) log.dropped = 0;
      break;
    case qel::detail::Appended::Dropped:
      ++log.dropped;
      break;
    case qel::detail::Appended::NotOpened:
      break;
  }
}

}  // namespace

extern "C" void vqellog(const char* format, std::va_list args) {
  if (format == nullptr || gLogClosed.load()) return;
  // A line is a side effect: the caller's last error is the one it will report.
  const win32::DWORD savedError = win32::GetLastError();
  LogState& log = state();
  {
    QelScopedLock process(log.logLock);
    try {
      QELExceptionImpl::SilentMode silent;
      writeLine(log, format, args);
    } catch (const QELExceptionImpl&) {
      // The log's own failure is the thread's last message; it is not written anywhere.
    }
  }
  win32::SetLastError(savedError);
}

extern "C" void qellog(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vqellog(format, args);
  va_end(args);
}
