// The trace file: lines admitted by the settings, shared by every process.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/text.h>
#include <qelutils/trace.h>
#include <qelutils/win32.h>

#include "src/foundation/log_file.h"
#include "src/foundation/log_line.h"
#include "src/foundation/log_mutex.h"
#include "src/foundation/mutex_names.h"
#include "src/foundation/trace_settings.h"
#include "src/platform/base/ascii_case.h"
#include "src/platform/process/fork_hooks.h"

namespace qel::detail {
namespace {

constexpr std::uint32_t kLevelUnset = 0xFFFFFFFF;

TraceSettings gSettings;
// Set once the settings are read (or failed); they never change within a process after that.
std::atomic<bool> gSettingsRead{false};
// Read without the mutex once the settings are known: a process with tracing off pays nothing.
std::atomic<bool> gTracingOff{false};

// Set once the trace's state is gone at unload: a late trace call (from another object's
// destructor) returns instead of touching destroyed locks.
std::atomic<bool> gTraceClosed{false};
// Set while a thread reads the settings: a child forked meanwhile reads them again.
std::atomic<bool> gReadingSettings{false};

struct TraceState {
  TraceState();
  ~TraceState() { gTraceClosed.store(true); }
  // Serialises the process's trace writers and the reading of its settings.
  QelCriticalSection lock;
  // Serialises the writers of every process, within its bound.
  LogMutex mutex{kTraceMutexName};
  // Lines this process dropped while it wrote without the mutex to a full file.
  std::uint64_t dropped = 0;
  // Where this process's last line ended.
  win32::detail::AppendTarget ownLast;
};

TraceState& traceState() {
  static TraceState state;
  return state;
}

// A fork never waits for the trace: the child starts with a fresh process lock, and with the
// settings unread if a thread of the parent was in the middle of reading them (their texts
// are left as they are, never freed, since they may be half made).
TraceState::TraceState() {
  win32::detail::addForkHooks(nullptr, nullptr, []() noexcept {
    if (gTraceClosed.load()) return;
    new (&traceState().lock) QelCriticalSection();
    if (gReadingSettings.load()) {
      new (&gSettings) TraceSettings();
      gTracingOff.store(false);
      gSettingsRead.store(false);
      gReadingSettings.store(false);
    }
  });
}

// Splits a resolved path into its folder and file name ("." when it has no folder).
void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

void readSettings() {
  gReadingSettings.store(true);
  try {
    gSettings.disabled = 0;
    qelRegQueryValue("DisableTracing", gSettings.disabled, false);
    gSettings.level = kLevelUnset;
    qelRegQueryValue("TraceLevel", gSettings.level, false);
    qelRegQueryValue("TraceModule", gSettings.modules, false);
    gSettings.maxFileSize = 10240;
    qelRegQueryValue("MaxTraceFileSize", gSettings.maxFileSize, false);
    std::string path;
    qelResolveRepositoryFile("qeltrace2.txt", path);
    splitPath(path, gSettings.folder, gSettings.fileName);
    qelResolveRepositoryFile("qeltrace2.bak", path);
    std::string backupFolder;
    splitPath(path, backupFolder, gSettings.backupName);
    // Both names come from the first folder that holds them; the rotation renames within the
    // trace file's own folder.
  } catch (const QELExceptionImpl&) {
    gSettings.disabled = 1;
  }
  gTracingOff.store(!tracingOn(gSettings), std::memory_order_release);
  gSettingsRead.store(true, std::memory_order_release);
  gReadingSettings.store(false);
}

bool moduleAdmitted(const std::string& modules, const char* module) {
  if (modules.empty()) return true;
  std::list<std::string> pieces;
  qelSplitString(modules.substr(0, 260), ';', pieces);
  for (const std::string& piece : pieces) {
    if (!piece.empty() && win32::detail::asciiEqualNoCase(piece, module)) return true;
  }
  return false;
}

// The whole line, built first so one write puts it into the file.
void appendTraceLine(std::string& text, const char* module, const char* func, const char* src,
                     std::int32_t line, const char* modified, const char* format,
                     std::va_list args) {
  char exe[win32::MAX_PATH + 1] = {};
  const win32::DWORD n = win32::GetModuleFileNameA(nullptr, exe, win32::MAX_PATH);
  if (n == 0) exe[0] = '\0';
  win32::SYSTEMTIME now{};
  win32::GetLocalTime(&now);
  appendPrintf(text, "%02d/%02d/%02d %02d:%02d:%02d", now.wYear - 2000, now.wMonth, now.wDay,
               now.wHour, now.wMinute, now.wSecond);
  appendPrintf(text, "\tpid=%08x\ttid=%08x\texec=%s", win32::GetCurrentProcessId(),
               win32::GetCurrentThreadId(), exe);
  appendPrintf(text, "\tmodule=%s\tfunc=%s\t", module, func);
  if (format != nullptr) appendFormatted(text, format, args);
  appendPrintf(text, "\tsrc=%s @line=%4d modified@%s", src, line, modified);
  text += '\n';
}

void appendTraceNote(std::string& text, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  appendTraceLine(text, "qeltrace2", "", "", 0, "", format, args);
  va_end(args);
}

// Writes a built line. Past the mutex's bound it is written without it, whole, but the file
// neither rotates nor grows past twice its size; a mutex that cannot be made or used (a file
// another user planted under its name) writes nothing.
void writeLine(TraceState& state, const std::string& line) {
  SharedTextFile file;
  file.folder = gSettings.folder;
  file.name = gSettings.fileName;
  file.backupName = gSettings.backupName;
  file.path = gSettings.folder + "/" + gSettings.fileName;
  // Opened first and closed last: the mutex is held for the size, the write and a rotation.
  SharedFileAppend append(file);
  if (!append.opened()) return;
  const LogMutex::Taken taken = state.mutex.take();
  if (taken == LogMutex::Taken::Unusable) return;
  const LogMutexHold hold{state.mutex, taken == LogMutex::Taken::Held};
  std::string_view text = line;
  std::string withNote;
  if (hold.held && state.dropped != 0) {
    appendTraceNote(withNote,
                    "%llu lines were dropped while the trace's mutex was held elsewhere and the "
                    "file had reached twice its rotation size",
                    static_cast<unsigned long long>(state.dropped));
    withNote += line;
    text = withNote;
  }
  switch (append.append(text, gSettings.maxFileSize, hold.held, state.ownLast)) {
    case Appended::Written:
      if (hold.held) state.dropped = 0;
      break;
    case Appended::Dropped:
      ++state.dropped;
      break;
    case Appended::NotOpened:
      break;
  }
}

}  // namespace

bool tracingOn(const TraceSettings& s) {
  return s.disabled == 0 && s.level != kLevelUnset && s.level != 0 && s.level <= 3;
}

const TraceSettings* traceSettingsIfRead() {
  return gSettingsRead.load(std::memory_order_acquire) ? &gSettings : nullptr;
}

}  // namespace qel::detail

extern "C" void vqeltrace2(std::uint32_t level, const char* module, const char* func,
                           const char* src, std::int32_t line, const char* modified,
                           const char* format, std::va_list args) {
  using namespace qel::detail;
  if (gTracingOff.load(std::memory_order_acquire) || gTraceClosed.load()) return;
  QELExceptionImpl::SilentMode silent;
  TraceState& state = traceState();
  QelScopedLock hold(state.lock);
  if (!gSettingsRead.load(std::memory_order_acquire)) readSettings();
  if (!tracingOn(gSettings) || level < gSettings.level) return;
  if (module == nullptr) module = "";
  if (func == nullptr) func = "";
  if (src == nullptr) src = "";
  if (modified == nullptr) modified = "";
  if (!moduleAdmitted(gSettings.modules, module)) return;
  std::string text;
  appendTraceLine(text, module, func, src, line, modified, format, args);
  writeLine(state, text);
}

extern "C" void qeltrace2(std::uint32_t level, const char* module, const char* func,
                          const char* src, std::int32_t line, const char* modified,
                          const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vqeltrace2(level, module, func, src, line, modified, format, args);
  va_end(args);
}
