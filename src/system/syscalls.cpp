// The facade's wide operations: straight to the system, or through the broker.
#include <cerrno>
#include <new>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/syscalls.h>

#include "src/foundation/throw.h"
#include "src/platform/files/runtime_streams.h"
#include "src/system/broker_result.h"
#include "src/system/session_holder.h"
#include "src/system/syscalls_internal.h"

using namespace win32;

namespace qel::detail {

// SysFreeString accepts null, so a string that was reset or never set needs no check.
Bstr::~Bstr() { SysFreeString(text_); }

void Bstr::reset() {
  SysFreeString(text_);
  text_ = nullptr;
}

// Makes a path absolute before it goes to the broker, a separate process whose current folder need
// not be ours. Throws when the path is null, cannot be resolved or does not fit in MAX_PATH units
// with its terminator.
Bstr fullPathOf(const WCHAR* path) {
  WCHAR buffer[MAX_PATH];
  const DWORD length = path != nullptr ? GetFullPathNameW(path, MAX_PATH, buffer, nullptr) : 0;
  if (path == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  // When the buffer is too small the call returns the size it needs, terminator included, so a
  // length of 260 or more means `buffer` holds no usable path.
  if (length >= MAX_PATH) SetLastError(ERROR_FILENAME_EXCED_RANGE);
  if (length == 0 || length >= MAX_PATH) {
    // Read before the text is built, since the conversion could change the last error.
    const DWORD error = GetLastError();
    const std::string shown = path != nullptr ? wideToAnsi(path) : std::string("(null)");
    qelThrowfError(2, error, "GetFullPathNameW(%s)", shown.c_str());
  }
  BSTR copy = SysAllocString(buffer);
  if (copy == nullptr) qelThrowWin32(2, "SysAllocString");
  return Bstr(copy);
}

// Null stays null, so the broker can tell an absent name from an empty one.
Bstr copyString(const WCHAR* text) {
  if (text == nullptr) return Bstr(nullptr);
  BSTR copy = SysAllocString(text);
  if (copy == nullptr) throw std::bad_alloc();  // carries E_OUTOFMEMORY to the caller
  return Bstr(copy);
}

bool brokerEnabled() { return SessionHolder::instance().isEnabled(); }

}  // namespace qel::detail

namespace {

using qel::detail::brokerEnabled;
using qel::detail::Bstr;
using qel::detail::copyString;
using qel::detail::fullPathOf;
using qel::detail::win32CodeOf;

// The first use starts the broker, which can take seconds and can throw, so call it only inside
// one of the wrappers below or a try block.
IQelHandleFactory* broker() { return qel::detail::SessionHolder::instance().get(); }

// The broker path of a handle or Boolean operation: a library exception on the way gives the
// broker failure as the last error and the operation's failure value.
template <class T, class Body>
T handleOrBoolean(T failure, Body body) {
  // The broker failure replaces whatever last error was set on the way, such as the one from a bad
  // path in fullPathOf.
  try {
    return body();
  } catch (const QELExceptionImpl&) {
    SetLastError(kQelBrokerFailure);
    return failure;
  }
}

// The broker path of a registry operation: a library exception gives the broker failure as the
// status, and the last error is left alone.
template <class Body>
LSTATUS registry(Body body) {
  try {
    return body();
  } catch (const QELExceptionImpl&) {
    return static_cast<LSTATUS>(kQelBrokerFailure);
  }
}

// win32CodeOf is called for its side effect: 0x80070002 sets the last error to 2 and the operation
// returns FALSE. For a failure outside the Win32 facility it throws, so this must run inside
// handleOrBoolean. Positive results count as success.
BOOL booleanResult(HRESULT result) {
  if (result < 0) {
    win32CodeOf(result);
    return FALSE;
  }
  return TRUE;
}

// Unlike booleanResult, this passes positive results on too, and win32CodeOf throws for those
// outside the Win32 facility; `registry` turns that into the broker failure.
LSTATUS registryResult(HRESULT result) { return static_cast<LSTATUS>(win32CodeOf(result)); }

// Built at load, which also settles early whether the broker is used.
QelSysCalls gFacade;

}  // namespace

// Touching the holder here completes its construction before the facade's, so at exit it is
// destroyed after the facade.
QelSysCalls::QelSysCalls() { qel::detail::SessionHolder::instance(); }

QelSysCalls::~QelSysCalls() = default;

extern "C" QelSysCalls* qelutil9() { return &gFacade; }

bool QelSysCalls::isAvailable() { return true; }

HANDLE QelSysCalls::CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode,
                                SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  // Only an access of exactly GENERIC_READ skips the broker; GENERIC_READ with GENERIC_WRITE goes
  // through it. `security` and `templateFile` act on the direct path only.
  if (!brokerEnabled() || access == GENERIC_READ) {
    return win32::CreateFileW(path, access, shareMode, security, disposition, flags, templateFile);
  }
  return handleOrBoolean(INVALID_HANDLE_VALUE, [&] {
    // The path is resolved first, so a bad one fails without starting the broker.
    Bstr full = fullPathOf(path);
    IQelHandleFactory* factory = broker();
    HANDLE handle = INVALID_HANDLE_VALUE;
    const HRESULT result =
        factory->createFile(full.get(), access, shareMode, disposition, flags, &handle);
    // Freed before win32CodeOf sets the last error, so that no freeing comes between that and the
    // return to the caller.
    full.reset();
    if (result < 0) {
      win32CodeOf(result);
      return INVALID_HANDLE_VALUE;
    }
    return handle;
  });
}

LSTATUS QelSysCalls::RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass,
                                     DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                                     HKEY* result, DWORD* disposition) {
  if (!brokerEnabled()) {
    return win32::RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security,
                                  result, disposition);
  }
  return registry([&] {
    // The caller may pass null for `disposition`; the broker is then given this local to write to.
    DWORD ownDisposition = 0;
    return registryResult(
        broker()->regCreateKeyEx(key, subKey, options, access, result,
                                 disposition != nullptr ? disposition : &ownDisposition));
  });
}

LSTATUS QelSysCalls::RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access,
                                   HKEY* result) {
  // As with files, only the exact read access goes direct; KEY_READ with any other right added
  // goes to the broker.
  if (!brokerEnabled() || access == KEY_READ) {
    return win32::RegOpenKeyExW(key, subKey, options, access, result);
  }
  return registry(
      [&] { return registryResult(broker()->regOpenKeyEx(key, subKey, options, access, result)); });
}

// Reports through errno, not the last error, hence its own try block. On the broker path the
// broker opens the file, and the handle it returns is wrapped first in a runtime descriptor and
// then in a stream.
std::FILE* QelSysCalls::_wfopen(const WCHAR* path, const WCHAR* mode) {
  if (!brokerEnabled()) {
    if (path == nullptr || mode == nullptr) {
      errno = EINVAL;
      return nullptr;
    }
    return std::fopen(qel::detail::wideToAnsi(path).c_str(), qel::detail::wideToAnsi(mode).c_str());
  }
  try {
    Bstr wideMode = copyString(mode);
    Bstr full = fullPathOf(path);
    IQelHandleFactory* factory = broker();
    HANDLE file = INVALID_HANDLE_VALUE;
    const HRESULT result = factory->openFile(full.get(), wideMode.get(), &file);
    full.reset();
    wideMode.reset();
    if (result < 0) {
      qel::detail::errnoOf(result);
      return nullptr;
    }
    int flags = 0;
    // Only append and text matter to the descriptor, as the broker has already opened the file by
    // the full mode: "at" sets both flags, "rb" neither. A null mode sets none.
    for (const WCHAR* c = mode; c != nullptr && *c != u'\0'; ++c) {
      if (*c == u'a') flags |= detail::kRuntimeAppend;
      if (*c == u't') flags |= detail::kRuntimeText;
    }
    const int fd = detail::openOsfHandle(file, flags);
    if (fd < 0) {
      // No descriptor took the handle over, so it is closed directly; once one exists, closing the
      // descriptor is enough.
      CloseHandle(file);
      return nullptr;
    }
    std::FILE* stream = detail::wideFdopen(fd, mode);
    if (stream == nullptr) {
      // Saved because closing the descriptor may change errno.
      const int error = errno;
      detail::closeRuntimeDescriptor(fd);  // nobody else could ever close it
      errno = error;
    }
    return stream;
  } catch (const QELExceptionImpl&) {
    errno = static_cast<int>(kQelBrokerFailure);
    return nullptr;
  }
}

HANDLE QelSysCalls::CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                                       DWORD maximumSizeHigh, DWORD maximumSizeLow,
                                       const WCHAR* name) {
  if (!brokerEnabled()) {
    return win32::CreateFileMappingW(file, security, protect, maximumSizeHigh, maximumSizeLow,
                                     name);
  }
  // The typed null matters: the wrapper's return type is deduced from this argument, and a bare
  // nullptr would not give HANDLE.
  return handleOrBoolean(HANDLE{nullptr}, [&] {
    Bstr wideName = copyString(name);
    IQelHandleFactory* factory = broker();
    HANDLE mapping = nullptr;
    BYTE existed = 0;
    const HRESULT result = factory->createFileMapping(
        file, protect, maximumSizeHigh, maximumSizeLow, wideName.get(), &mapping, &existed);
    wideName.reset();
    if (result < 0) {
      win32CodeOf(result);
      return HANDLE{nullptr};
    }
    // Set on success as well, because callers of CreateFileMapping learn from the last error
    // whether the named mapping already existed; clearing it keeps an older error from being
    // mistaken for that.
    SetLastError(existed != 0 ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return mapping;
  });
}

BOOL QelSysCalls::CreateDirectoryW(const WCHAR* path, SECURITY_ATTRIBUTES* security) {
  if (!brokerEnabled()) return win32::CreateDirectoryW(path, security);
  // The path operations below share this shape: resolve the path, call the broker, free the
  // string, then let booleanResult set the last error.
  return handleOrBoolean(BOOL{FALSE}, [&] {
    Bstr full = fullPathOf(path);
    const HRESULT result = broker()->createDirectory(full.get());
    full.reset();
    return booleanResult(result);
  });
}

BOOL QelSysCalls::SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  if (!brokerEnabled()) return win32::SetFileAttributesW(path, attributes);
  return handleOrBoolean(BOOL{FALSE}, [&] {
    Bstr full = fullPathOf(path);
    const HRESULT result = broker()->setFileAttributes(full.get(), attributes);
    full.reset();
    return booleanResult(result);
  });
}

BOOL QelSysCalls::DeleteFileW(const WCHAR* path) {
  if (!brokerEnabled()) return win32::DeleteFileW(path);
  return handleOrBoolean(BOOL{FALSE}, [&] {
    Bstr full = fullPathOf(path);
    const HRESULT result = broker()->deleteFile(full.get());
    full.reset();
    return booleanResult(result);
  });
}

BOOL QelSysCalls::RemoveDirectoryW(const WCHAR* path) {
  if (!brokerEnabled()) return win32::RemoveDirectoryW(path);
  return handleOrBoolean(BOOL{FALSE}, [&] {
    Bstr full = fullPathOf(path);
    const HRESULT result = broker()->removeDirectory(full.get());
    full.reset();
    return booleanResult(result);
  });
}

LSTATUS QelSysCalls::RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
  if (!brokerEnabled()) return win32::RegDeleteKeyW(key, subKey);
  // The key and subkey go over as given; there is no path to resolve.
  return registry([&] { return registryResult(broker()->regDeleteKey(key, subKey)); });
}

BOOL QelSysCalls::CopyFileW(const WCHAR* from, const WCHAR* to, BOOL failIfExists) {
  if (!brokerEnabled()) return win32::CopyFileW(from, to, failIfExists);
  return handleOrBoolean(BOOL{FALSE}, [&] {
    Bstr target = fullPathOf(to);  // the new name is made full first
    Bstr source = fullPathOf(from);
    const HRESULT result = broker()->copyFile(source.get(), target.get(), failIfExists);
    source.reset();
    target.reset();
    return booleanResult(result);
  });
}

BOOL QelSysCalls::MoveFileW(const WCHAR* from, const WCHAR* to) {
  if (!brokerEnabled()) return win32::MoveFileW(from, to);
  return handleOrBoolean(BOOL{FALSE}, [&] {
    // Resolved before the source, as in CopyFileW, so when both paths are bad the exception names
    // the target.
    Bstr target = fullPathOf(to);
    Bstr source = fullPathOf(from);
    const HRESULT result = broker()->moveFile(source.get(), target.get());
    source.reset();
    target.reset();
    return booleanResult(result);
  });
}

LSTATUS QelSysCalls::RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* reserved, DWORD* type,
                                      BYTE* data, DWORD* size) {
  // Reading a value goes direct whether or not the broker is enabled.
  return win32::RegQueryValueExW(key, name, reserved, type, data, size);
}

LSTATUS QelSysCalls::RegCreateKeyW(HKEY key, const WCHAR* subKey, HKEY* result) {
  // With no access argument to show a read-only use, this call and RegOpenKeyW go to the broker
  // whenever it is enabled.
  if (!brokerEnabled()) return win32::RegCreateKeyW(key, subKey, result);
  return registry([&] { return registryResult(broker()->regCreateKey(key, subKey, result)); });
}

LSTATUS QelSysCalls::RegOpenKeyW(HKEY key, const WCHAR* subKey, HKEY* result) {
  if (!brokerEnabled()) return win32::RegOpenKeyW(key, subKey, result);
  return registry([&] { return registryResult(broker()->regOpenKey(key, subKey, result)); });
}
