// The Reg* calls: argument checks, the narrow and wide forms, values through a key handle.
#include "src/platform/registry/registry.h"

#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include <qelutils/win32.h>

#include "src/platform/registry/registry_keys.h"

namespace win32 {
namespace {

using detail::RegistryKey;
using detail::RegValue;

static_assert(std::endian::native == std::endian::little, "string data are stored UTF-16LE");

// Windows' limit on a value name, in characters.
constexpr std::size_t kMaxValueName = 16383;

// The registry calls report through their result; the thread's last error stays as it was.
class KeepLastError {
 public:
  KeepLastError() : saved_(GetLastError()) {}
  ~KeepLastError() { SetLastError(saved_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD saved_;
};

bool isStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// UTF-16 text (null: empty) in UTF-8; false for a lone surrogate, which would stand for
// another name.
bool wideToUtf8(const WCHAR* text, std::string& out) {
  out.clear();
  if (text == nullptr || *text == u'\0') return true;
  BOOL replaced = FALSE;
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, &replaced);
  if (needed <= 0 || replaced) return false;
  out.resize(static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  out.pop_back();
  return true;
}

std::u16string utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::u16string out(static_cast<std::size_t>(needed > 0 ? needed : 0), u'\0');
  if (needed > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

// Narrow string data (the thread ANSI code page, UTF-8) as they are stored: UTF-16LE.
std::string ansiDataToStored(const BYTE* data, DWORD size) {
  const std::u16string wide = utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// Stored string data as narrow text; an odd last byte is not a character and is dropped.
std::string storedDataToAnsi(const std::string& stored) {
  const std::size_t units = stored.size() / 2;
  if (units == 0) return {};
  std::u16string wide(units, u'\0');
  std::memcpy(wide.data(), stored.data(), units * 2);
  const int length = static_cast<int>(units);
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), needed, nullptr, nullptr);
  }
  return out;
}

bool validValueName(const std::string& name) {
  std::size_t characters = 0;
  for (const char c : name) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters <= kMaxValueName;
}

// Copies a value's data out as RegQueryValueEx does: the size alone without a buffer, 234 with
// the needed size when the buffer is short.
LSTATUS copyData(const std::string& bytes, BYTE* data, DWORD* size) {
  if (bytes.size() > 0xFFFFFFFFu) return ERROR_NO_SYSTEM_RESOURCES;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (size == nullptr) return ERROR_SUCCESS;
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed > 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Copies a name out as the enumerations do: `*size` characters of room including the
// terminator in, the characters written without it out.
template <class Char>
LSTATUS copyName(const std::basic_string<Char>& name, Char* out, DWORD* size) {
  if (out == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(Char));
  out[name.size()] = Char{};
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// ---- The shared bodies, on UTF-8 names ------------------------------------------------------

LSTATUS openOrCreate(HKEY key, const std::string& subKey, DWORD options, REGSAM access, bool create,
                     HKEY* result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD known = create ? REG_OPTION_VOLATILE : 0x8 /* REG_OPTION_OPEN_LINK */;
  if ((options & ~known) != 0) return ERROR_INVALID_PARAMETER;
  LSTATUS status = ERROR_SUCCESS;
  const auto base = detail::resolveKey(key, status, create);
  if (!base) return status;
  bool created = false;
  std::shared_ptr<RegistryKey> opened;
  status = detail::openKey(base, subKey, access, create, created, opened);
  if (status != ERROR_SUCCESS) return status;
  const HANDLE handle = detail::insertHandle(opened);
  if (handle == nullptr) return ERROR_NO_SYSTEM_RESOURCES;
  *result = reinterpret_cast<HKEY>(handle);
  if (disposition != nullptr) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return ERROR_SUCCESS;
}

// Runs `body` on the key's object with its values brought up to date, under its lock.
template <class Body>
LSTATUS withValues(HKEY key, REGSAM needed, Body&& body) {
  LSTATUS status = ERROR_SUCCESS;
  const auto object = detail::resolveKey(key, status, (needed & KEY_SET_VALUE) != 0);
  if (!object) return status;
  if ((object->access & needed) != needed) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(object->lock);
  if (object->values < 0) return body(*object, ERROR_FILE_NOT_FOUND);
  return body(*object, detail::refreshValues(object->values, object->cache));
}

LSTATUS queryValue(HKEY key, const std::string& name, bool ansi, DWORD* type, BYTE* data,
                   DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  return withValues(key, KEY_QUERY_VALUE, [&](RegistryKey& k, LSTATUS status) -> LSTATUS {
    if (status != ERROR_SUCCESS) return status;
    const RegValue* value = k.cache.find(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->type;
    if (ansi && isStringType(value->type))
      return copyData(storedDataToAnsi(value->data), data, size);
    return copyData(value->data, data, size);
  });
}

LSTATUS changeValues(HKEY key, const std::function<LSTATUS(detail::ValuesCache&)>& change) {
  return withValues(key, KEY_SET_VALUE, [&](RegistryKey& k, LSTATUS status) -> LSTATUS {
    if (status != ERROR_SUCCESS) return status;
    return detail::updateValues(k.values, k.writers, k.cache, change);
  });
}

LSTATUS setValue(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size,
                 bool ansi) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  if (!validValueName(name)) return ERROR_INVALID_PARAMETER;
  std::string bytes = ansi && isStringType(type) && size > 0
                          ? ansiDataToStored(data, size)
                          : std::string(reinterpret_cast<const char*>(data), size);
  return changeValues(key, [&](detail::ValuesCache& values) -> LSTATUS {
    const std::size_t at = values.position(name);
    if (at == detail::ValuesCache::npos) {
      values.add(RegValue{name, type, std::move(bytes)});
    } else {
      values.snapshot.values[at].type = type;  // the name keeps its first case
      values.snapshot.values[at].data = std::move(bytes);
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS deleteValue(HKEY key, const std::string& name) {
  return changeValues(key, [&](detail::ValuesCache& values) -> LSTATUS {
    const std::size_t at = values.position(name);
    if (at == detail::ValuesCache::npos) return ERROR_FILE_NOT_FOUND;
    values.erase(at);
    return ERROR_SUCCESS;
  });
}

LSTATUS deleteKey(HKEY key, const std::string& subKey) {
  LSTATUS status = ERROR_SUCCESS;
  const auto base = detail::resolveKey(key, status, false);
  if (!base) return status;
  return detail::deleteKey(base, subKey);
}

LSTATUS subKeyName(HKEY key, DWORD index, std::string& name) {
  LSTATUS status = ERROR_SUCCESS;
  const auto object = detail::resolveKey(key, status, false);
  if (!object) return status;
  if ((object->access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  std::vector<std::string> names;
  status = detail::listSubKeys(*object, names);
  if (status != ERROR_SUCCESS) return status;
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  name = names[index];
  return ERROR_SUCCESS;
}

// The value at `index`: its name and a copy of its type and data (narrow strings when `ansi`).
LSTATUS valueAt(HKEY key, DWORD index, bool ansi, RegValue& out) {
  return withValues(key, KEY_QUERY_VALUE, [&](RegistryKey& k, LSTATUS status) -> LSTATUS {
    if (status == ERROR_FILE_NOT_FOUND && k.values < 0) return ERROR_NO_MORE_ITEMS;
    if (status != ERROR_SUCCESS) return status;
    if (index >= k.cache.snapshot.values.size()) return ERROR_NO_MORE_ITEMS;
    out = k.cache.snapshot.values[index];
    if (ansi && isStringType(out.type)) out.data = storedDataToAnsi(out.data);
    return ERROR_SUCCESS;
  });
}

LSTATUS enumValue(const RegValue& value, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (type != nullptr) *type = value.type;
  return copyData(value.data, data, size);
}

void clearClass(DWORD* classSize, FILETIME* lastWrite) {
  if (classSize != nullptr) *classSize = 0;
  if (lastWrite != nullptr) *lastWrite = FILETIME{0, 0};
}

}  // namespace

// ---- Keys -----------------------------------------------------------------------------------

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result) {
  KeepLastError keep;
  return openOrCreate(key, subKey == nullptr ? std::string() : subKey, options, access, false,
                      result, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result) {
  KeepLastError keep;
  std::string utf8;
  if (!wideToUtf8(subKey, utf8)) return ERROR_INVALID_PARAMETER;
  return openOrCreate(key, utf8, options, access, false, result, nullptr);
}

LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/,
                        DWORD options, REGSAM access, SECURITY_ATTRIBUTES* /*security*/,
                        HKEY* result, DWORD* disposition) {
  KeepLastError keep;
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return openOrCreate(key, subKey, options, access, true, result, disposition);
}

LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD /*reserved*/, WCHAR* /*keyClass*/,
                        DWORD options, REGSAM access, SECURITY_ATTRIBUTES* /*security*/,
                        HKEY* result, DWORD* disposition) {
  KeepLastError keep;
  std::string utf8;
  if (subKey == nullptr || !wideToUtf8(subKey, utf8)) return ERROR_INVALID_PARAMETER;
  return openOrCreate(key, utf8, options, access, true, result, disposition);
}

LSTATUS RegOpenKeyA(HKEY key, const char* subKey, HKEY* result) {
  return RegOpenKeyExA(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LSTATUS RegOpenKeyW(HKEY key, const WCHAR* subKey, HKEY* result) {
  return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LSTATUS RegCreateKeyA(HKEY key, const char* subKey, HKEY* result) {
  return RegCreateKeyExA(key, subKey == nullptr ? "" : subKey, 0, nullptr, 0, MAXIMUM_ALLOWED,
                         nullptr, result, nullptr);
}

LSTATUS RegCreateKeyW(HKEY key, const WCHAR* subKey, HKEY* result) {
  return RegCreateKeyExW(key, subKey == nullptr ? u"" : subKey, 0, nullptr, 0, MAXIMUM_ALLOWED,
                         nullptr, result, nullptr);
}

LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) {
  KeepLastError keep;
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return deleteKey(key, subKey);
}

LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
  KeepLastError keep;
  std::string utf8;
  if (subKey == nullptr || !wideToUtf8(subKey, utf8)) return ERROR_INVALID_PARAMETER;
  return deleteKey(key, utf8);
}

LSTATUS RegCloseKey(HKEY key) {
  KeepLastError keep;
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  LSTATUS status = ERROR_SUCCESS;
  if (!detail::resolveKey(key, status, false)) return status;
  return detail::removeHandle(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* /*reserved*/,
                      char* keyClass, DWORD* classSize, FILETIME* lastWrite) {
  KeepLastError keep;
  std::string found;
  LSTATUS status = subKeyName(key, index, found);
  if (status == ERROR_SUCCESS) status = copyName(found, name, nameSize);
  if (status == ERROR_SUCCESS) {
    if (keyClass != nullptr && classSize != nullptr && *classSize > 0) *keyClass = '\0';
    clearClass(classSize, lastWrite);
  }
  return status;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD* /*reserved*/,
                      WCHAR* keyClass, DWORD* classSize, FILETIME* lastWrite) {
  KeepLastError keep;
  std::string found;
  LSTATUS status = subKeyName(key, index, found);
  if (status == ERROR_SUCCESS) status = copyName(utf8ToWide(found), name, nameSize);
  if (status == ERROR_SUCCESS) {
    if (keyClass != nullptr && classSize != nullptr && *classSize > 0) *keyClass = u'\0';
    clearClass(classSize, lastWrite);
  }
  return status;
}

// ---- Values ---------------------------------------------------------------------------------

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* size) {
  KeepLastError keep;
  return queryValue(key, name == nullptr ? std::string() : name, true, type, data, size);
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* size) {
  KeepLastError keep;
  std::string utf8;
  if (!wideToUtf8(name, utf8)) return ERROR_INVALID_PARAMETER;
  return queryValue(key, utf8, false, type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD size) {
  KeepLastError keep;
  return setValue(key, name == nullptr ? std::string() : name, type, data, size, true);
}

LSTATUS RegSetValueExW(HKEY key, const WCHAR* name, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD size) {
  KeepLastError keep;
  std::string utf8;
  if (!wideToUtf8(name, utf8)) return ERROR_INVALID_PARAMETER;
  return setValue(key, utf8, type, data, size, false);
}

LSTATUS RegDeleteValueA(HKEY key, const char* name) {
  KeepLastError keep;
  return deleteValue(key, name == nullptr ? std::string() : name);
}

LSTATUS RegDeleteValueW(HKEY key, const WCHAR* name) {
  KeepLastError keep;
  std::string utf8;
  if (!wideToUtf8(name, utf8)) return ERROR_INVALID_PARAMETER;
  return deleteValue(key, utf8);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* /*reserved*/,
                      DWORD* type, BYTE* data, DWORD* size) {
  KeepLastError keep;
  RegValue value;
  LSTATUS status = valueAt(key, index, true, value);
  if (status == ERROR_SUCCESS) status = copyName(value.name, name, nameSize);
  if (status == ERROR_SUCCESS) status = enumValue(value, type, data, size);
  return status;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD* /*reserved*/,
                      DWORD* type, BYTE* data, DWORD* size) {
  KeepLastError keep;
  RegValue value;
  LSTATUS status = valueAt(key, index, false, value);
  if (status == ERROR_SUCCESS) status = copyName(utf8ToWide(value.name), name, nameSize);
  if (status == ERROR_SUCCESS) status = enumValue(value, type, data, size);
  return status;
}

}  // namespace win32
