// The settings key and its per-process value cache.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/lock.h>
#include <qelutils/log.h>
#include <qelutils/registry.h>
#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "src/foundation/throw.h"
#include "src/platform/process/fork_hooks.h"
#include "src/system/fork_safe_lock.h"

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Taloma Corporation\\Quelba";
constexpr win32::REGSAM kReadAccess = win32::KEY_READ;
constexpr win32::REGSAM kWriteAccess = win32::KEY_READ | win32::KEY_WRITE;

struct Cache {
  Cache();
  ~Cache();
  std::map<std::string, std::string> strings;
  std::map<std::string, std::uint32_t> numbers;
  qel::detail::ForkSafeLock lock;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// The cache once built, for the fork hook (which must not wait for a static's construction).
std::atomic<Cache*> gBuilt{nullptr};

// A fork never waits for the lock (a registry call holds it for up to 10 s). A child forked
// while another thread held it gets it free, and empty maps, since the old ones may be half
// changed (they are left as they are, not walked).
Cache::Cache() {
  win32::detail::addForkHooks(nullptr, nullptr, []() noexcept {
    Cache* c = gBuilt.load();
    if (c == nullptr || !c->lock.restartInChild()) return;
    new (&c->strings) std::map<std::string, std::string>();
    new (&c->numbers) std::map<std::string, std::uint32_t>();
  });
  gBuilt.store(this);
}

Cache::~Cache() { gBuilt.store(nullptr); }

// Closes the key on every way out.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_ != nullptr) win32::RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  win32::HKEY* out() { return &key_; }
  win32::HKEY get() const { return key_; }

 private:
  win32::HKEY key_ = nullptr;
};

bool openForReading(OpenKey& key) {
  return qelutil9()->RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, kSettingsKey, 0, kReadAccess,
                                   key.out()) == win32::ERROR_SUCCESS;
}

// A write's failure: which call failed and its status.
struct WriteFailure {
  const char* call = nullptr;
  win32::LSTATUS status = win32::ERROR_SUCCESS;
  std::string brokerText;  // why the broker failed, logged once the lock is given back
};

// The registry reports through its status, not the last error; the text of the exception is
// built from the last error, so the status is put there first.
[[noreturn]] void throwStatus(const WriteFailure& failure, std::int32_t line = __builtin_LINE()) {
  // The broker's own exception was silent under the lock: its text reaches the log now.
  if (!failure.brokerText.empty()) qellog("QELException: %s", failure.brokerText.c_str());
  win32::SetLastError(static_cast<win32::DWORD>(failure.status));
  qel::detail::qelThrowWin32(2, failure.call, line);
}

// Opens (creating) the key and writes one value; the failure, if any. Runs under the cache
// lock, so exceptions raised on the way (the broker's) stay silent: logging one would take the
// log's locks, and the log's first line takes the facade's lock, which is taken before this one.
WriteFailure writeValue(const char* name, win32::DWORD type, const void* data, win32::DWORD size) {
  QELExceptionImpl::SilentMode silent;
  OpenKey key;
  win32::DWORD disposition = 0;
  win32::LSTATUS status = qelutil9()->RegCreateKeyExA(
      win32::HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, win32::REG_OPTION_NON_VOLATILE,
      kWriteAccess, nullptr, key.out(), &disposition);
  if (status == static_cast<win32::LSTATUS>(kQelBrokerFailure)) {
    return {"RegCreateKeyEx", status, QELExceptionImpl::getLastMessage()};
  }
  if (status != win32::ERROR_SUCCESS) return {"RegCreateKeyEx", status, {}};
  status =
      win32::RegSetValueExA(key.get(), name, 0, type, static_cast<const win32::BYTE*>(data), size);
  if (status != win32::ERROR_SUCCESS) return {"RegSetValueEx", status, {}};
  return {};
}

}  // namespace

bool qelRegQueryValue(const char* name, std::string& value, bool refresh) {
  Cache& c = cache();
  const qel::detail::ForkSafeHold hold(c.lock);
  const std::string key = name != nullptr ? name : "";
  if (auto found = c.strings.find(key); found != c.strings.end()) {
    if (!refresh) {
      value = found->second;
      return true;
    }
    c.strings.erase(found);
  }
  OpenKey settings;
  if (!openForReading(settings)) return false;
  win32::DWORD size = 0;
  if (win32::RegQueryValueExA(settings.get(), name, nullptr, nullptr, nullptr, &size) !=
      win32::ERROR_SUCCESS) {
    return false;
  }
  std::vector<win32::BYTE> data(size, 0);
  if (win32::RegQueryValueExA(settings.get(), name, nullptr, nullptr, data.data(), &size) !=
      win32::ERROR_SUCCESS) {
    return false;
  }
  // Up to the first zero byte; a value stored without one gives all of its bytes.
  const auto* text = reinterpret_cast<const char*>(data.data());
  const std::size_t length = std::find(data.begin(), data.begin() + size, 0) - data.begin();
  value.assign(text, length);
  c.strings[key] = value;
  return true;
}

bool qelRegQueryValue(const char* name, std::uint32_t& value, bool refresh) {
  Cache& c = cache();
  const qel::detail::ForkSafeHold hold(c.lock);
  const std::string key = name != nullptr ? name : "";
  if (auto found = c.numbers.find(key); found != c.numbers.end()) {
    if (!refresh) {
      value = found->second;
      return true;
    }
    c.numbers.erase(found);
  }
  OpenKey settings;
  if (!openForReading(settings)) return false;
  // Shorter data leave the bytes of `value` past them as they were.
  std::uint32_t read = value;
  win32::DWORD size = sizeof read;
  if (win32::RegQueryValueExA(settings.get(), name, nullptr, nullptr,
                              reinterpret_cast<win32::BYTE*>(&read),
                              &size) != win32::ERROR_SUCCESS) {
    return false;
  }
  value = read;
  c.numbers[key] = value;
  return true;
}

bool qelRegSetValue(const char* name, const char* value) {
  const std::string text = value != nullptr ? value : "";
  WriteFailure failure;
  {
    Cache& c = cache();
    const qel::detail::ForkSafeHold hold(c.lock);
    failure =
        writeValue(name, win32::REG_SZ, text.c_str(), static_cast<win32::DWORD>(text.size() + 1));
    if (failure.call == nullptr) c.strings[name != nullptr ? name : ""] = text;
  }
  // Thrown once the lock is given back: the exception's own log line takes other locks.
  if (failure.call != nullptr) throwStatus(failure);
  return true;
}

bool qelRegSetValue(const char* name, std::uint32_t value) {
  WriteFailure failure;
  {
    Cache& c = cache();
    const qel::detail::ForkSafeHold hold(c.lock);
    failure = writeValue(name, win32::REG_DWORD, &value, sizeof value);
    if (failure.call == nullptr) c.numbers[name != nullptr ? name : ""] = value;
  }
  if (failure.call != nullptr) throwStatus(failure);
  return true;
}
