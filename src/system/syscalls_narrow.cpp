// The facade's narrow operations: the narrow system call while the broker is off, else the
// wide operation through the virtual table with converted strings.
#include <cerrno>
#include <cstring>
#include <system_error>

#include <qelutils/syscalls.h>

#include "src/system/syscalls_internal.h"

using namespace win32;

namespace qel::detail {

// Tries the frame's buffer first and turns to the heap when that fails. A null text returns early
// and leaves text_ null, so an optional argument reaches the wide call as null and not as an empty
// string.
WideArg::WideArg(const char* text) {
  if (text == nullptr) return;
  // The length -1 makes the system convert the terminator too, so 127 characters fill the 128
  // units exactly. A result of 0 is not yet an error here: a text that is too long gives it as
  // well as one that cannot be converted.
  if (MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, inFrame_, 128) > 0) {
    text_ = inFrame_;
    return;
  }
  // With no buffer the call returns the units needed, terminator included: 200 single-byte
  // characters give 201. A result of 0 now means a real failure, since size can no longer be the
  // reason.
  const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) {
    // The system refused the text: the caller gets the Win32 result of its reason.
    throw std::system_error(static_cast<int>(HRESULT_FROM_WIN32(GetLastError())),
                            std::system_category(), "MultiByteToWideChar");
  }
  // The terminator is stored as part of the string, so heap_.size() is one more than the length of
  // the text.
  heap_.resize(static_cast<std::size_t>(units));
  MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, heap_.data(), units);
  // text_ points into this very object, at heap_ or at inFrame_. A member-wise copy would point
  // into the source object, which is why copying is deleted.
  text_ = heap_.data();
}

}  // namespace qel::detail

using qel::detail::brokerEnabled;
using qel::detail::WideArg;

HANDLE QelSysCalls::CreateFileA(const char* path, DWORD access, DWORD shareMode,
                                SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  if (!brokerEnabled()) {
    return win32::CreateFileA(path, access, shareMode, security, disposition, flags, templateFile);
  }
  // The converted path lives until the function returns, so the pointer stays valid for the whole
  // wide call. A failed conversion leaves as an exception before any file is touched.
  WideArg widePath(path);
  return CreateFileW(widePath.get(), access, shareMode, security, disposition, flags, templateFile);
}

LSTATUS QelSysCalls::RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass,
                                     DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                                     HKEY* result, DWORD* disposition) {
  if (!brokerEnabled()) {
    return win32::RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security,
                                  result, disposition);
  }
  WideArg wideKey(subKey);
  // The wide call takes a writable class name, hence mutableGet(). It gets the converted copy, so
  // nothing written there would reach the caller's keyClass.
  WideArg wideClass(keyClass);
  return RegCreateKeyExW(key, wideKey.get(), reserved, wideClass.mutableGet(), options, access,
                         security, result, disposition);
}

LSTATUS QelSysCalls::RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access,
                                   HKEY* result) {
  if (!brokerEnabled()) return win32::RegOpenKeyExA(key, subKey, options, access, result);
  WideArg wideKey(subKey);
  return RegOpenKeyExW(key, wideKey.get(), options, access, result);
}

std::FILE* QelSysCalls::fopen(const char* path, const char* mode) {
  if (!brokerEnabled()) {
    // The C library's fopen has undefined behaviour for null arguments, so they are turned into
    // EINVAL before the call.
    if (path == nullptr || mode == nullptr) {
      errno = EINVAL;
      return nullptr;
    }
    return std::fopen(path, mode);
  }
  WideArg widePath(path);
  WideArg wideMode(mode);
  return _wfopen(widePath.get(), wideMode.get());
}

HANDLE QelSysCalls::CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                                       DWORD maximumSizeHigh, DWORD maximumSizeLow,
                                       const char* name) {
  if (!brokerEnabled()) {
    return win32::CreateFileMappingA(file, security, protect, maximumSizeHigh, maximumSizeLow,
                                     name);
  }
  // A null name asks for an unnamed mapping, and WideArg keeps it null, so it does not turn into
  // an empty name.
  WideArg wideName(name);
  return CreateFileMappingW(file, security, protect, maximumSizeHigh, maximumSizeLow,
                            wideName.get());
}

BOOL QelSysCalls::CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security) {
  if (!brokerEnabled()) return win32::CreateDirectoryA(path, security);
  WideArg widePath(path);
  return CreateDirectoryW(widePath.get(), security);
}

BOOL QelSysCalls::SetFileAttributesA(const char* path, DWORD attributes) {
  if (!brokerEnabled()) return win32::SetFileAttributesA(path, attributes);
  WideArg widePath(path);
  return SetFileAttributesW(widePath.get(), attributes);
}

BOOL QelSysCalls::DeleteFileA(const char* path) {
  if (!brokerEnabled()) return win32::DeleteFileA(path);
  WideArg widePath(path);
  return DeleteFileW(widePath.get());
}

BOOL QelSysCalls::RemoveDirectoryA(const char* path) {
  if (!brokerEnabled()) return win32::RemoveDirectoryA(path);
  WideArg widePath(path);
  return RemoveDirectoryW(widePath.get());
}

LSTATUS QelSysCalls::RegDeleteKeyA(HKEY key, const char* subKey) {
  if (!brokerEnabled()) return win32::RegDeleteKeyA(key, subKey);
  WideArg wideKey(subKey);
  return RegDeleteKeyW(key, wideKey.get());
}

BOOL QelSysCalls::CopyFileA(const char* from, const char* to, BOOL failIfExists) {
  if (!brokerEnabled()) return win32::CopyFileA(from, to, failIfExists);
  // Both texts are converted before the copy starts, so a failure on the second one leaves the
  // files untouched. Each has its own buffer, and one may be in the frame while the other is on
  // the heap.
  WideArg wideFrom(from);
  WideArg wideTo(to);
  return CopyFileW(wideFrom.get(), wideTo.get(), failIfExists);
}

BOOL QelSysCalls::MoveFileA(const char* from, const char* to) {
  if (!brokerEnabled()) return win32::MoveFileA(from, to);
  WideArg wideFrom(from);
  WideArg wideTo(to);
  return MoveFileW(wideFrom.get(), wideTo.get());
}

LSTATUS QelSysCalls::RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                                      BYTE* data, DWORD* size) {
  if (!brokerEnabled()) return win32::RegQueryValueExA(key, name, reserved, type, data, size);
  // Through the wide slot; string data are turned back into narrow text, as the narrow call
  // gives them, so a caller sees the same bytes whichever path served it.
  WideArg wideName(name);
  // Type and size are gathered in locals because the caller may pass null for either, while the
  // conversion below needs both.
  DWORD valueType = 0;
  DWORD wideSize = 0;
  LSTATUS status = RegQueryValueExW(key, wideName.get(), reserved, &valueType, nullptr, &wideSize);
  if (status != ERROR_SUCCESS) return status;
  // Rounds up to whole UTF-16 units: 5 bytes give 3 units, so the later copy always fits.
  std::u16string wide((wideSize + 1) / 2, u'\0');
  std::basic_string<BYTE> raw(wideSize, 0);
  status = RegQueryValueExW(key, wideName.get(), reserved, &valueType, raw.data(), &wideSize);
  if (status != ERROR_SUCCESS) return status;
  // The second query reports the bytes it really delivered, which may be fewer than the first one
  // announced.
  raw.resize(wideSize);
  std::string out(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (valueType == REG_SZ || valueType == REG_EXPAND_SZ || valueType == REG_MULTI_SZ) {
    // Registry data can have an odd length. Clearing the lowest bit copies whole units: of 7
    // bytes, 6 are copied and the resize below leaves 3 units.
    std::memcpy(wide.data(), raw.data(), raw.size() & ~std::size_t{1});
    wide.resize(raw.size() / 2);
    out = qel::detail::wideToAnsi(wide);
  }
  if (type != nullptr) *type = valueType;
  // Without a size pointer the call can serve to ask for the type, but a data buffer of unknown
  // length is refused.
  if (size == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  const auto needed = static_cast<DWORD>(out.size());
  // The comparison uses the narrow length, not the wide one. A buffer that is too small stays
  // untouched, and the caller learns the needed size and, if asked for, the type.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr) std::memcpy(data, out.data(), out.size());
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS QelSysCalls::RegCreateKeyA(HKEY key, const char* subKey, HKEY* result) {
  if (!brokerEnabled()) return win32::RegCreateKeyA(key, subKey, result);
  WideArg wideKey(subKey);
  return RegCreateKeyW(key, wideKey.get(), result);
}

LSTATUS QelSysCalls::RegOpenKeyA(HKEY key, const char* subKey, HKEY* result) {
  if (!brokerEnabled()) return win32::RegOpenKeyA(key, subKey, result);
  WideArg wideKey(subKey);
  return RegOpenKeyW(key, wideKey.get(), result);
}
