// The system-call facade: one process-wide object whose operations make a file, folder, mapping
// or registry call either directly or through the privileged handle broker.
//
// Each operation from CreateFileW on takes exactly the arguments of the call it is named after
// and reports failure where that call does (the thread's last error, the returned status, or
// errno for the streams). The broker is used only by processes without administrator rights;
// it is started on first need, and a failure to start it (code 0x20000001 from that one call)
// sends every later call straight to the system. Every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include <qelutils/export.h>
#include <qelutils/lock.h>
#include <qelutils/win32.h>

// The error that an operation reports when the broker path failed for a reason of its own
// (start-up, a broken connection, a result outside the Win32 facility).
inline constexpr std::uint32_t kQelBrokerFailure = 0x20000001;

// The broker's interface: every call it makes on the caller's behalf. Handles and keys it
// returns are valid in the calling process and owned by the caller. Results are COM results:
// 0 for success, facility 7 with the Win32 code for a system failure (0x80070005: refused).
class IQelHandleFactory : public win32::IUnknown {
 public:
  // Handshake, first step: the broker answers a nonce with a response.
  virtual win32::HRESULT initStep1(std::uint32_t nonce, std::uint32_t* response) = 0;
  // Handshake, second step: the answer computed from the nonce, the response and the pid.
  virtual win32::HRESULT initStep2(std::uint32_t answer) = 0;
  // CreateFileW on a full path; the handle starts as INVALID_HANDLE_VALUE.
  virtual win32::HRESULT createFile(win32::BSTR fullPath, win32::DWORD access,
                                    win32::DWORD shareMode, win32::DWORD disposition,
                                    win32::DWORD flags, win32::HANDLE* handle) = 0;
  // RegCreateKeyExW below a root key (HKEY_LOCAL_MACHINE or a key the caller holds).
  virtual win32::HRESULT regCreateKeyEx(win32::HKEY root, const win32::WCHAR* subKey,
                                        win32::DWORD options, win32::REGSAM access,
                                        win32::HKEY* key, win32::DWORD* disposition) = 0;
  // RegOpenKeyExW below a root key.
  virtual win32::HRESULT regOpenKeyEx(win32::HKEY root, const win32::WCHAR* subKey,
                                      win32::DWORD options, win32::REGSAM access,
                                      win32::HKEY* key) = 0;
  // Opens a file for a stream with a runtime mode (null: none given); errors are 0x400 + errno.
  virtual win32::HRESULT openFile(win32::BSTR fullPath, win32::BSTR mode, win32::HANDLE* file) = 0;
  // CreateFileMappingW of a file the caller holds (or INVALID_HANDLE_VALUE for shared memory);
  // `existed` is non-zero when the named mapping was there already.
  virtual win32::HRESULT createFileMapping(win32::HANDLE file, win32::DWORD protect,
                                           win32::DWORD maximumSizeHigh,
                                           win32::DWORD maximumSizeLow, win32::BSTR name,
                                           win32::HANDLE* mapping, win32::BYTE* existed) = 0;
  // CreateDirectoryW.
  virtual win32::HRESULT createDirectory(win32::BSTR fullPath) = 0;
  // SetFileAttributesW.
  virtual win32::HRESULT setFileAttributes(win32::BSTR fullPath, win32::DWORD attributes) = 0;
  // DeleteFileW.
  virtual win32::HRESULT deleteFile(win32::BSTR fullPath) = 0;
  // RemoveDirectoryW.
  virtual win32::HRESULT removeDirectory(win32::BSTR fullPath) = 0;
  // RegDeleteKeyW.
  virtual win32::HRESULT regDeleteKey(win32::HKEY root, const win32::WCHAR* subKey) = 0;
  // CopyFileW.
  virtual win32::HRESULT copyFile(win32::BSTR existingPath, win32::BSTR newPath,
                                  win32::BOOL failIfExists) = 0;
  // MoveFileW.
  virtual win32::HRESULT moveFile(win32::BSTR existingPath, win32::BSTR newPath) = 0;
  // RegCreateKeyW.
  virtual win32::HRESULT regCreateKey(win32::HKEY root, const win32::WCHAR* subKey,
                                      win32::HKEY* key) = 0;
  // RegOpenKeyW.
  virtual win32::HRESULT regOpenKey(win32::HKEY root, const win32::WCHAR* subKey,
                                    win32::HKEY* key) = 0;

 protected:
  ~IQelHandleFactory() = default;
};

// The broker's class and interface identifiers: CoCreateInstance with these, in the local
// server context, connects to the broker's socket.
inline constexpr win32::CLSID CLSID_QelHandleFactory = {
    0xa32d7ff1, 0x1253, 0x4d3b, {0xad, 0x64, 0x0a, 0x2d, 0xe1, 0x24, 0xfd, 0x9c}};
// The interface the broker's class offers, IQelHandleFactory.
inline constexpr win32::IID IID_IQelHandleFactory = {
    0x143e3a16, 0x3c19, 0x40d0, {0x8c, 0x1e, 0x50, 0x67, 0x89, 0xbe, 0x12, 0x1c}};

// The facade. One instance per process, built at load; its operations' order is fixed.
class QEL_API QelSysCalls {
 public:
  QelSysCalls();
  ~QelSysCalls();
  QelSysCalls(const QelSysCalls&) = delete;
  QelSysCalls& operator=(const QelSysCalls&) = delete;

  // Always true.
  virtual bool isAvailable();
  // The shared application-data folder, or null when there is none.
  virtual const win32::WCHAR* getCommonAppdataQuelba();
  // CreateFileW; through the broker unless the access is exactly GENERIC_READ.
  virtual win32::HANDLE CreateFileW(const win32::WCHAR* path, win32::DWORD access,
                                    win32::DWORD shareMode, win32::SECURITY_ATTRIBUTES* security,
                                    win32::DWORD disposition, win32::DWORD flags,
                                    win32::HANDLE templateFile);
  // CreateFileA.
  virtual win32::HANDLE CreateFileA(const char* path, win32::DWORD access, win32::DWORD shareMode,
                                    win32::SECURITY_ATTRIBUTES* security, win32::DWORD disposition,
                                    win32::DWORD flags, win32::HANDLE templateFile);
  // RegCreateKeyExW.
  virtual win32::LSTATUS RegCreateKeyExW(win32::HKEY key, const win32::WCHAR* subKey,
                                         win32::DWORD reserved, win32::WCHAR* keyClass,
                                         win32::DWORD options, win32::REGSAM access,
                                         win32::SECURITY_ATTRIBUTES* security, win32::HKEY* result,
                                         win32::DWORD* disposition);
  // RegCreateKeyExA.
  virtual win32::LSTATUS RegCreateKeyExA(win32::HKEY key, const char* subKey, win32::DWORD reserved,
                                         char* keyClass, win32::DWORD options, win32::REGSAM access,
                                         win32::SECURITY_ATTRIBUTES* security, win32::HKEY* result,
                                         win32::DWORD* disposition);
  // RegOpenKeyExW; through the broker unless the access is exactly KEY_READ.
  virtual win32::LSTATUS RegOpenKeyExW(win32::HKEY key, const win32::WCHAR* subKey,
                                       win32::DWORD options, win32::REGSAM access,
                                       win32::HKEY* result);
  // RegOpenKeyExA.
  virtual win32::LSTATUS RegOpenKeyExA(win32::HKEY key, const char* subKey, win32::DWORD options,
                                       win32::REGSAM access, win32::HKEY* result);
  // fopen; errno on failure.
  virtual std::FILE* fopen(const char* path, const char* mode);
  // _wfopen; errno on failure.
  virtual std::FILE* _wfopen(const win32::WCHAR* path, const win32::WCHAR* mode);
  // CreateFileMappingW.
  virtual win32::HANDLE CreateFileMappingW(win32::HANDLE file, win32::SECURITY_ATTRIBUTES* security,
                                           win32::DWORD protect, win32::DWORD maximumSizeHigh,
                                           win32::DWORD maximumSizeLow, const win32::WCHAR* name);
  // CreateFileMappingA.
  virtual win32::HANDLE CreateFileMappingA(win32::HANDLE file, win32::SECURITY_ATTRIBUTES* security,
                                           win32::DWORD protect, win32::DWORD maximumSizeHigh,
                                           win32::DWORD maximumSizeLow, const char* name);
  // CreateDirectoryW.
  virtual win32::BOOL CreateDirectoryW(const win32::WCHAR* path,
                                       win32::SECURITY_ATTRIBUTES* security);
  // CreateDirectoryA.
  virtual win32::BOOL CreateDirectoryA(const char* path, win32::SECURITY_ATTRIBUTES* security);
  // SetFileAttributesW.
  virtual win32::BOOL SetFileAttributesW(const win32::WCHAR* path, win32::DWORD attributes);
  // SetFileAttributesA.
  virtual win32::BOOL SetFileAttributesA(const char* path, win32::DWORD attributes);
  // DeleteFileW.
  virtual win32::BOOL DeleteFileW(const win32::WCHAR* path);
  // DeleteFileA.
  virtual win32::BOOL DeleteFileA(const char* path);
  // RemoveDirectoryW.
  virtual win32::BOOL RemoveDirectoryW(const win32::WCHAR* path);
  // RemoveDirectoryA.
  virtual win32::BOOL RemoveDirectoryA(const char* path);
  // RegDeleteKeyW.
  virtual win32::LSTATUS RegDeleteKeyW(win32::HKEY key, const win32::WCHAR* subKey);
  // RegDeleteKeyA.
  virtual win32::LSTATUS RegDeleteKeyA(win32::HKEY key, const char* subKey);
  // CopyFileW.
  virtual win32::BOOL CopyFileW(const win32::WCHAR* from, const win32::WCHAR* to,
                                win32::BOOL failIfExists);
  // CopyFileA.
  virtual win32::BOOL CopyFileA(const char* from, const char* to, win32::BOOL failIfExists);
  // MoveFileW.
  virtual win32::BOOL MoveFileW(const win32::WCHAR* from, const win32::WCHAR* to);
  // MoveFileA.
  virtual win32::BOOL MoveFileA(const char* from, const char* to);
  // RegQueryValueExW; always direct (reading needs no broker).
  virtual win32::LSTATUS RegQueryValueExW(win32::HKEY key, const win32::WCHAR* name,
                                          win32::DWORD* reserved, win32::DWORD* type,
                                          win32::BYTE* data, win32::DWORD* size);
  // RegQueryValueExA; string data come back as narrow text on either path.
  virtual win32::LSTATUS RegQueryValueExA(win32::HKEY key, const char* name, win32::DWORD* reserved,
                                          win32::DWORD* type, win32::BYTE* data,
                                          win32::DWORD* size);
  // RegCreateKeyW.
  virtual win32::LSTATUS RegCreateKeyW(win32::HKEY key, const win32::WCHAR* subKey,
                                       win32::HKEY* result);
  // RegCreateKeyA.
  virtual win32::LSTATUS RegCreateKeyA(win32::HKEY key, const char* subKey, win32::HKEY* result);
  // RegOpenKeyW.
  virtual win32::LSTATUS RegOpenKeyW(win32::HKEY key, const win32::WCHAR* subKey,
                                     win32::HKEY* result);
  // RegOpenKeyA.
  virtual win32::LSTATUS RegOpenKeyA(win32::HKEY key, const char* subKey, win32::HKEY* result);

  // Taken only by getCommonAppdataQuelba.
  QelCriticalSection lock;
};

extern "C" {
// The process's facade; never null, never owned by the caller.
QEL_API QelSysCalls* qelutil9();
}
