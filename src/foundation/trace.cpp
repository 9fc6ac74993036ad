// The trace file: lines admitted by the settings, shared by every process.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/registry.h>
#include <qelutils/repository.h>
#include <qelutils/text.h>
#include <qelutils/trace.h>
#include <qelutils/win32.h>

#include "src/foundation/log_line.h"
#include "src/foundation/mutex_names.h"
#include "src/foundation/trace_settings.h"
#include "src/platform/base/ascii_case.h"
#include "src/platform/files/folder_files.h"

namespace qel::detail {
namespace {

constexpr std::uint32_t kLevelUnset = 0xFFFFFFFF;

TraceSettings gSettings;
// Set once the settings are read (or failed); they never change within a process after that.
std::atomic<bool> gSettingsRead{false};
// Read without the mutex once the settings are known: a process with tracing off pays nothing.
std::atomic<bool> gTracingOff{false};

// Set once the mutex is gone at unload: a late trace call (from another object's destructor)
// returns instead of waiting on a destroyed lock.
std::atomic<bool> gTraceClosed{false};

struct TraceMutex {
  ~TraceMutex() { gTraceClosed.store(true); }
  QelGlobalLock lock{kTraceMutexName};
};

QelGlobalLock& traceMutex() {
  static TraceMutex mutex;
  return mutex.lock;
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

void writeLine(const std::string& line) {
  using namespace win32::detail;
  FolderFd folder = openFolderNoFollow(gSettings.folder);
  if (!folder.valid()) return;
  std::uint64_t size = 0;
  // One rename replaces the old backup atomically.
  if (regularFileSizeIn(folder.get(), gSettings.fileName.c_str(), size) &&
      size > gSettings.maxFileSize) {
    renameIn(folder.get(), gSettings.fileName.c_str(), gSettings.backupName.c_str());
  }
  FolderFd file = openAppendIn(folder.get(), gSettings.fileName.c_str());
  if (!file.valid()) return;
  appendWhole(file.get(), line.data(), line.size());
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
  QelScopedLock hold(traceMutex());
  if (!gSettingsRead.load(std::memory_order_acquire)) readSettings();
  if (!tracingOn(gSettings) || level < gSettings.level) return;
  if (module == nullptr) module = "";
  if (func == nullptr) func = "";
  if (src == nullptr) src = "";
  if (modified == nullptr) modified = "";
  if (!moduleAdmitted(gSettings.modules, module)) return;

  char exe[win32::MAX_PATH + 1] = {};
  const win32::DWORD n = win32::GetModuleFileNameA(nullptr, exe, win32::MAX_PATH);
  if (n == 0) exe[0] = '\0';
  win32::SYSTEMTIME now{};
  win32::GetLocalTime(&now);
  std::string text;
  appendPrintf(text, "%02d/%02d/%02d %02d:%02d:%02d", now.wYear - 2000, now.wMonth, now.wDay,
               now.wHour, now.wMinute, now.wSecond);
  appendPrintf(text, "\tpid=%08x\ttid=%08x\texec=%s", win32::GetCurrentProcessId(),
               win32::GetCurrentThreadId(), exe);
  appendPrintf(text, "\tmodule=%s\tfunc=%s\t", module, func);
  if (format != nullptr) appendFormatted(text, format, args);
  appendPrintf(text, "\tsrc=%s @line=%4d modified@%s", src, line, modified);
  text += '\n';
  writeLine(text);
}

extern "C" void qeltrace2(std::uint32_t level, const char* module, const char* func,
                          const char* src, std::int32_t line, const char* modified,
                          const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vqeltrace2(level, module, func, src, line, modified, format, args);
  va_end(args);
}
