// The debug log: one file in the shared data folder that every process appends lines to.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/log.h>
#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "src/foundation/log_line.h"
#include "src/foundation/mutex_names.h"
#include "src/foundation/text_convert.h"
#include "src/foundation/throw.h"
#include "src/platform/files/folder_files.h"
#include "src/platform/process/fork_hooks.h"

namespace {

constexpr char kLogName[] = "qellog.txt";
constexpr char kBackupName[] = "qellog.bak";
// A file larger than this moves to the backup before the next line; exactly this size stays.
constexpr std::uint64_t kRotateAbove = 4194304;

// The log's process-wide state, made on the first line that finds the shared folder.
struct QelLogFile {
  QelLogFile() : mutex(qel::detail::kLogMutexName) {
    char path[win32::MAX_PATH + 1] = {};
    const win32::DWORD n = win32::GetModuleFileNameA(nullptr, path, win32::MAX_PATH);
    if (n == 0) qel::detail::qelThrowWin32(2, "GetModuleFileName");
    exePath.assign(path, n);
    const win32::WCHAR* shared = qelutil9()->getCommonAppdataQuelba();
    if (shared == nullptr) qel::detail::qelThrow(2, "getCommonAppdataQuelba");
    folder = qel::detail::wideToAnsi(shared);
    logPath = folder + "/" + kLogName;
    backupPath = folder + "/" + kBackupName;
  }

  QelGlobalLock mutex;
  // The folder, opened once without following a link; opened again if it went away.
  win32::detail::FolderFd folderFd;
  std::string folder;
  std::string logPath;
  std::string backupPath;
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
};

LogState& state() {
  static LogState instance;
  return instance;
}

// A fork waits for a line in progress, so the child never inherits the process lock held by a
// thread it does not have (its first line would wait forever) nor a half-made log file object.
LogState::LogState() {
  win32::detail::addForkHooks(
      []() noexcept {
        if (!gLogClosed.load()) state().logLock.lock();
      },
      []() noexcept {
        if (!gLogClosed.load()) state().logLock.unlock();
      },
      // The child's thread is not the owner the lock remembers.
      []() noexcept {
        if (!gLogClosed.load()) new (&state().logLock) QelCriticalSection();
      });
}

// Builds the whole line first, so one write puts it into the file and a process killed in the
// middle never leaves half a line in front of another's.
std::string buildLine(const QelLogFile& log, const char* format, std::va_list args) {
  win32::SYSTEMTIME now{};
  win32::GetLocalTime(&now);
  std::string line;
  qel::detail::appendPrintf(line, "%04d/%02d/%02d %02d:%02d:%02d [%s] %08x:%08x ", now.wYear,
                            now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                            log.exePath.c_str(), win32::GetCurrentProcessId(),
                            win32::GetCurrentThreadId());
  qel::detail::appendFormatted(line, format, args);
  line += '\n';
  return line;
}

// Opens the log for appending in the cached folder, walking to the folder again when it has gone
// (a removed folder refuses new files).
win32::detail::FolderFd openLog(QelLogFile& log) {
  using namespace win32::detail;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!log.folderFd.valid()) log.folderFd = openFolderNoFollow(log.folder);
    if (!log.folderFd.valid()) return FolderFd();
    FolderFd file = openAppendIn(log.folderFd.get(), kLogName);
    if (file.valid()) return file;
    log.folderFd = FolderFd();
  }
  return FolderFd();
}

// Rotates and appends under both locks. Every file step is relative to the folder and follows
// no link, so a link planted in the shared folder is never written through or followed.
void appendLine(QelLogFile& log, const std::string& line) {
  using namespace win32::detail;
  FolderFd file = openLog(log);
  if (!file.valid()) return;
  std::uint64_t size = 0;
  if (openFileSize(file.get(), size) && size > kRotateAbove) {
    // One rename replaces the old backup atomically: there is always a log or a backup.
    file = FolderFd();
    renameIn(log.folderFd.get(), kLogName, kBackupName);
    file = openLog(log);
    if (!file.valid()) return;
  }
  appendWhole(file.get(), line.data(), line.size());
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
      if (!log.file) log.file = std::make_unique<QelLogFile>();
      QelScopedLock machine(log.file->mutex);
      appendLine(*log.file, buildLine(*log.file, format, args));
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
